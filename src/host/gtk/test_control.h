// The test-control channel (test builds only): a Unix socket named by YUVO_TEST_CONTROL,
// mode 0600, peers of another uid refused; one JSON request per line, one JSON answer per
// line, served on the main loop. See /work/shared/design/testing.md and tools/yuvoctl.cpp.
#pragma once

#ifdef YUVO_TEST_HOOKS

#include <gio/gio.h>

#include <memory>
#include <set>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "host/gtk/gobject.h"

namespace yuvo::host::gtk {

class GtkHost;

class TestControl {
  public:
    static Result<std::unique_ptr<TestControl>> start(GtkHost& host, const std::string& path);
    ~TestControl();
    TestControl(const TestControl&) = delete;
    TestControl& operator=(const TestControl&) = delete;

    struct Connection;
    using Done = std::function<void(Result<Json>)>;

  private:
    TestControl(GtkHost& host, std::string path) : host_(host), path_(std::move(path)) {}
    static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                gpointer self);
    void handle(const Json& request, Done done);
    void eval(const std::string& label, const std::string& script, Done done);
    void wait_load(const std::string& label, std::uint64_t after, Done done);
    void snapshot(const std::string& label, const std::string& file, Done done);

    GtkHost& host_;
    std::string path_;
    GPtr<GSocketService> service_;
    Signal incoming_;
    std::set<std::shared_ptr<Connection>> connections_;
    // Callbacks that outlive the channel (a page's load, a script's answer) check this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace yuvo::host::gtk

#endif
