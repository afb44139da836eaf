// Sign-in held in memory: the stand-in starts signed out and knows one development account.
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "ground/answer.h"
#include "routes/dev_account.h"

namespace standin {

class AuthState {
  public:
    explicit AuthState(DevAccount account) : account_(std::move(account)) {}

    Answer status();
    Answer login(std::string_view body);
    Answer logout();
    bool signed_in();

  private:
    yuvo::Json record_locked() const;

    const DevAccount account_;
    std::mutex mutex_;
    bool signed_in_ = false;
};

}  // namespace standin
