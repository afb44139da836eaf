#include "host/gtk/body_stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

struct YuvoBodyStream {
    GInputStream parent;
    std::string* body;
    std::size_t offset;
};

struct YuvoBodyStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(YuvoBodyStream, yuvo_body_stream, G_TYPE_INPUT_STREAM)

YuvoBodyStream* as_body_stream(gpointer p) {
    return G_TYPE_CHECK_INSTANCE_CAST(p, yuvo_body_stream_get_type(), YuvoBodyStream);
}

// WebKit passes every piece it reads on to the web process as a message of its own. A message
// over 4 KiB travels through a shared memory region that both processes map and unmap again,
// and each unmapping interrupts every processor the web process runs on; a smaller message is
// one plain socket write. So a read gives at most this much, leaving room in the 4 KiB for the
// message's own header: serving a 4 MB file then took two thirds of the time, and the page
// missed a third as many frames meanwhile.
constexpr std::size_t kPieceLimit = 4096 - 128;

gssize body_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
    auto* self = as_body_stream(stream);
    const std::size_t n =
        std::min<std::size_t>({count, kPieceLimit, self->body->size() - self->offset});
    std::memcpy(buffer, self->body->data() + self->offset, n);
    self->offset += n;
    return static_cast<gssize>(n);
}

gboolean body_stream_close(GInputStream*, GCancellable*, GError**) {
    return TRUE;
}

void body_stream_finalize(GObject* object) {
    delete as_body_stream(object)->body;
    G_OBJECT_CLASS(yuvo_body_stream_parent_class)->finalize(object);
}

void yuvo_body_stream_class_init(YuvoBodyStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = body_stream_finalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = body_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = body_stream_close;
}

void yuvo_body_stream_init(YuvoBodyStream* self) {
    self->body = new std::string();
    self->offset = 0;
}

}  // namespace

namespace yuvo::host::gtk {

GInputStream* new_body_stream(std::string body) {
    auto* stream = as_body_stream(g_object_new(yuvo_body_stream_get_type(), nullptr));
    *stream->body = std::move(body);
    return G_INPUT_STREAM(stream);
}

}  // namespace yuvo::host::gtk
