#include "duplex/duplex_replies.h"

namespace standin {

namespace {

using yuvo::Json;

DuplexReply plain() {
    DuplexReply reply;
    reply.text = "Слышу вас хорошо. Коротко: всё готово, можно продолжать.";
    return reply;
}

DuplexReply looked_up() {
    DuplexReply reply;
    reply.text = "По данным из интернета, завтра будет облачно, около плюс пяти градусов.";
    // Long enough for both progress lines to be read.
    reply.first_chunk_delay_ms = 1600;
    reply.phases = Json::array({Json{{"phase", "web_search"}}, Json{{"phase", "web_read"}}});
    reply.web = Json::array({
        Json{{"url", "https://weather.example.com/forecast/tomorrow"},
             {"title", "Прогноз погоды на завтра"}},
        Json{{"url", "https://news.example.org/weather"}, {"title", "Погода: новости"}},
        Json{{"url", "ftp://files.example.net/forecast.txt"}, {"title", "Архив прогнозов"}},
        Json{{"url", "https://reader:secret@private.example.net/forecast"},
             {"title", "Закрытый прогноз"}},
    });
    return reply;
}

DuplexReply asks_for_screen() {
    DuplexReply reply;
    reply.text = "Чтобы подсказать точнее, мне нужно увидеть ваш экран. Покажете его?";
    reply.actions = Json::array({Json{{"type", "request_screen"}}});
    return reply;
}

DuplexReply shows_a_step(bool has_grant) {
    DuplexReply reply;
    reply.text = "Вижу ваш экран. Сначала откройте меню в левом верхнем углу, я покажу где.";
    if (has_grant)
        reply.trainer = Json{{"grant", "$grant"},
                             {"action", Json{{"type", "move"}, {"x", 0.06}, {"y", 0.04}}},
                             {"narration", "Наведите указатель на меню в левом верхнем углу."}};
    reply.pointers =
        Json::array({Json{{"x", 0.06}, {"y", 0.04}, {"label", "Меню"}, {"frame_id", "$frame"}}});
    return reply;
}

}  // namespace

DuplexReply default_reply(uint64_t n, bool screen_shown, bool has_grant) {
    if (screen_shown) return shows_a_step(has_grant);
    switch (n % 3) {
        case 0:
            return plain();
        case 1:
            return looked_up();
        default:
            return asks_for_screen();
    }
}

Json with_turn_values(const Json& value, const Json& grant, const Json& frame) {
    if (value.is_string()) {
        if (value == "$grant") return grant;
        if (value == "$frame") return frame;
        return value;
    }
    if (!value.is_structured()) return value;
    Json out = value;
    for (auto& item : out) item = with_turn_values(item, grant, frame);
    return out;
}

}  // namespace standin
