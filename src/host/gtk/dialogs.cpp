#include "host/gtk/dialogs.h"

#include "host/gtk/gobject.h"

namespace yuvo::host::gtk {

// Declared in this order so that the signal lets go before the dialog's reference does.
struct Dialogs::Open {
    Dialogs* owner;
    GPtr<GtkFileChooserNative> dialog;
    Signal response;
    std::function<void(DialogAnswer)> done;
};

void Dialogs::OpenDeleter::operator()(Open* open) const {
    std::default_delete<Open>()(open);
}

namespace {

GtkFileChooserAction action_of(DialogKind kind) {
    switch (kind) {
        case DialogKind::OpenFolder:
            return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        case DialogKind::SaveFile:
            return GTK_FILE_CHOOSER_ACTION_SAVE;
        default:
            return GTK_FILE_CHOOSER_ACTION_OPEN;
    }
}

std::vector<DialogEntry> chosen_paths(GtkFileChooser* chooser) {
    std::vector<DialogEntry> out;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* it = files; it; it = it->next) {
        GFile* file = G_FILE(it->data);
        if (g_autofree char* path = g_file_get_path(file)) {
            out.push_back({path, true, {}});
        } else {
            g_autofree char* uri = g_file_get_uri(file);
            out.push_back({{}, false, uri ? uri : ""});
        }
    }
    g_slist_free_full(files, g_object_unref);
    return out;
}

}  // namespace

Dialogs::~Dialogs() {
    // Only when the host itself goes: the callers (and their pages) go with it, so the
    // answers are dropped rather than delivered into half-destroyed state.
    for (auto& [key, open] : open_) {
        open->response.disconnect();
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open->dialog.get()));
    }
}

void Dialogs::open(const DialogSpec& spec, GtkWindow* parent,
                   std::function<void(DialogAnswer)> done,
                   const std::function<void(std::function<void()>)>& post) {
    if (!presets_.empty()) {
        DialogAnswer answer = std::move(presets_.front());
        presets_.pop_front();
        post([done = std::move(done), answer = std::move(answer)]() mutable {
            done(std::move(answer));
        });
        return;
    }
    const bool save = spec.kind == DialogKind::SaveFile;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        spec.title.c_str(), parent, action_of(spec.kind), save ? "_Save" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    // The commands hand paths to the local service, which can only open local files.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, spec.kind == DialogKind::OpenFiles);
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!spec.default_name.empty())
            gtk_file_chooser_set_current_name(chooser, spec.default_name.c_str());
    }
    if (!spec.filter_patterns.empty()) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter,
                                 spec.filter_name.empty() ? nullptr : spec.filter_name.c_str());
        for (const auto& pattern : spec.filter_patterns)
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);

    std::unique_ptr<Open, OpenDeleter> open(
        std::make_unique<Open>(
            Open{this, GPtr<GtkFileChooserNative>::adopt(dialog), {}, std::move(done)})
            .release());
    open->response = connect(dialog, "response", G_CALLBACK(&Dialogs::on_response), open.get());
    Open* key = open.get();
    open_.emplace(key, std::move(open));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void Dialogs::on_response(GtkNativeDialog* dialog, gint response, gpointer raw) {
    auto* key = static_cast<Open*>(raw);
    DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) answer = chosen_paths(GTK_FILE_CHOOSER(dialog));
    auto node = key->owner->open_.extract(key);
    // The dialog and its signal go before the answer runs: `done` may open the next one.
    auto done = std::move(node.mapped()->done);
    node.mapped().reset();
    if (done) done(std::move(answer));
}

}  // namespace yuvo::host::gtk
