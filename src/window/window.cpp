// The main window: GTK4 with one WebKitGTK view of the studio page. Dialogs and downloads of the
// page go through the toolkit.
#include "window/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <filesystem>

#include "shell/api_server.h"
#include "shell/download_handoff.h"

namespace reelwright::shell {

namespace {

// Carries a referenced script dialog and its type from onScriptDialog to the GTK response handler,
// which deletes it.
struct PendingDialog {
    WebKitScriptDialog* dialog;
    WebKitScriptDialogType type;
};

// Only confirm dialogs carry an answer: OK confirms, and Cancel or closing the box (any other
// response) declines. The reference taken in onScriptDialog is dropped after close, then the
// holder and the box are freed.
void onDialogResponse(GtkDialog* box, int response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    if (pending->type != WEBKIT_SCRIPT_DIALOG_ALERT) {
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, response == GTK_RESPONSE_OK);
    }
    webkit_script_dialog_close(pending->dialog);
    webkit_script_dialog_unref(pending->dialog);
    delete pending;
    gtk_window_destroy(GTK_WINDOW(box));
}

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    // Returning FALSE leaves prompt dialogs to WebKit's default handling.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return FALSE;  // the studio asks for no text
    // The reference keeps the dialog alive past this handler's return, because the answer arrives
    // later in onDialogResponse.
    auto* pending = new PendingDialog{webkit_script_dialog_ref(dialog), type};
    GtkWidget* box = gtk_message_dialog_new(
        GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), "Reelwright");
    g_signal_connect(box, "response", G_CALLBACK(onDialogResponse), pending);
    gtk_window_present(GTK_WINDOW(box));
    // TRUE tells WebKit the dialog is handled here and will be closed asynchronously.
    return TRUE;
}

// Key under which each download carries its DownloadHandoff, freed together with the download.
constexpr const char* HANDOFF_KEY = "reelwright-handoff";

DownloadHandoff* handoffOf(WebKitDownload* download) {
    return static_cast<DownloadHandoff*>(g_object_get_data(G_OBJECT(download), HANDOFF_KEY));
}

// Shows a modal error box only when an outcome exists and carries an error text; an absent or
// error-free outcome shows nothing, and the box destroys itself on any response.
void tell(GtkWindow* window, const std::optional<DownloadHandoff::Outcome>& outcome) {
    if (!outcome || outcome->error.empty()) return;
    GtkWidget* box = gtk_message_dialog_new(
        window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_ERROR,
        GTK_BUTTONS_OK, "%s", outcome->error.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "Reelwright");
    g_signal_connect(box, "response", G_CALLBACK(gtk_window_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(box));
}

void onDownloadFailed(WebKitDownload* download, GError* error, gpointer window) {
    // A null GError reaches the handoff as an empty message.
    if (auto* handoff = handoffOf(download)) tell(GTK_WINDOW(window), handoff->failed(error ? error->message : ""));
}

void onDownloadFinished(WebKitDownload* download, gpointer window) {
    // Also emitted after "failed", which the handoff has then already heard.
    if (auto* handoff = handoffOf(download)) tell(GTK_WINDOW(window), handoff->received());
}

// Runs when the save chooser closes: an accepted file's path goes to chosen, anything else to
// cancelled. If the handoff then reports abandoned, the transfer into the temporary file is
// cancelled. The references on the download and the chooser are released last.
void onSaveResponse(GtkNativeDialog* chooser, int response, gpointer data) {
    auto* download = WEBKIT_DOWNLOAD(data);
    auto* window = gtk_native_dialog_get_transient_for(chooser);
    // A rejected or dismissed chooser leaves file and path null, which selects cancelled below.
    GFile* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)) : nullptr;
    char* path = file ? g_file_get_path(file) : nullptr;
    if (auto* handoff = handoffOf(download)) {
        // The chooser has already asked about replacing an existing file.
        tell(window, path ? handoff->chosen(path) : handoff->cancelled());
        if (handoff->abandoned()) webkit_download_cancel(download);
    }
    g_free(path);
    if (file) g_object_unref(file);
    // Drops the reference passed as user data in onDecideDestination and then the chooser's own
    // initial reference.
    g_object_unref(download);
    g_object_unref(chooser);
}

// Starts every download into a temporary file under the user cache folder while the chooser asks
// for the final place; the handoff joins the two, whichever finishes first. A null suggested name
// is cleaned as an empty one.
gboolean onDecideDestination(WebKitDownload* download, const char* suggested, gpointer window) {
    const std::string name = cleanFileName(suggested ? suggested : "");
    // The bytes flow to a private file while the dialog is open, and reach the chosen place whole.
    DownloadHandoff* handoff = nullptr;
    try {
        handoff = new DownloadHandoff(
            makeDownloadTemporary(std::filesystem::path(g_get_user_cache_dir()) / APP_ID / "downloads", name));
    } catch (const std::exception& e) {
        // A temporary file that cannot be made is reported and the download cancelled; TRUE still
        // marks the destination as decided here.
        tell(GTK_WINDOW(window), DownloadHandoff::Outcome{std::nullopt, e.what()});
        webkit_download_cancel(download);
        return TRUE;
    }
    // The handoff lives exactly as long as the download object, whose destroy notify deletes it,
    // so every callback looks it up through handoffOf instead of holding it.
    g_object_set_data_full(G_OBJECT(download), HANDOFF_KEY, handoff,
                           [](gpointer p) { delete static_cast<DownloadHandoff*>(p); });
    g_signal_connect(download, "failed", G_CALLBACK(onDownloadFailed), window);
    g_signal_connect(download, "finished", G_CALLBACK(onDownloadFinished), window);
    webkit_download_set_destination(download, handoff->temporary().c_str());

    GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Save", GTK_WINDOW(window),
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // With no download folder known, the chooser keeps its own default folder.
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
        GFile* dir = g_file_new_for_path(folder);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir, nullptr);
        g_object_unref(dir);
    }
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    // The extra reference keeps the download alive until onSaveResponse, which may run after the
    // transfer has ended.
    g_signal_connect(chooser, "response", G_CALLBACK(onSaveResponse), g_object_ref(download));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
}

void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer window) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(onDecideDestination), window);
}

// Returns G_SOURCE_CONTINUE so the handler stays installed for repeated signals; run removes it by
// id afterwards.
gboolean onQuitSignal(gpointer app) {
    // Closing the window the usual way lets the page and the event loop end cleanly.
    for (GList* w = gtk_application_get_windows(GTK_APPLICATION(app)); w; w = w->next) {
        gtk_window_close(GTK_WINDOW(w->data));
    }
    return G_SOURCE_CONTINUE;
}

// Quick Connect scans a QR code with the camera: our own page may have video, nothing else may
// have any device.
gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const char* origin = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "reelwright-origin"));
    const char* uri = webkit_web_view_get_uri(view);
    bool ours = origin && uri && std::string(uri).rfind(std::string(origin) + "/", 0) == 0;
    // Only a user-media request for video without audio qualifies; any other request kind fails
    // the type check.
    bool videoOnly = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                     webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                     !webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
    if (ours && videoOnly) {
        webkit_permission_request_allow(request);
    } else {
        webkit_permission_request_deny(request);
    }
    // TRUE marks the request as decided here, so WebKit applies no default.
    return TRUE;
}

// "http://127.0.0.1:PORT/?token=..." -> "http://127.0.0.1:PORT"
std::string originOf(const std::string& url) {
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return url;
    auto pathStart = url.find('/', schemeEnd + 3);
    return pathStart == std::string::npos ? url : url.substr(0, pathStart);
}

// A later launch activates the first instance again: its window comes to the front.
void onActivate(GtkApplication* app, gpointer data) {
    if (GtkWindow* open = gtk_application_get_active_window(app)) {
        gtk_window_present(open);
        return;
    }
    // Points at the string owned by run(), which stays alive while the event loop runs.
    const auto* url = static_cast<const std::string*>(data);

    GtkCssProvider* css = gtk_css_provider_new();
    // Paints the window the same dark color as the view below, so the area matches before the page
    // draws.
    gtk_css_provider_load_from_data(css, "window.reelwright { background-color: #020617; }", -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    GtkWidget* window = gtk_application_window_new(app);
    gtk_widget_add_css_class(window, "reelwright");
    gtk_window_set_title(GTK_WINDOW(window), "Reelwright");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 860);
    gtk_window_set_icon_name(GTK_WINDOW(window), APP_ID);

    // Nothing of the page is kept by the view: the studio stores its data itself.
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    // The window is the parent for the chooser and error boxes the download handlers open.
    g_signal_connect(session, "download-started", G_CALLBACK(onDownloadStarted), window);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    // The view holds its own reference to the session, so this one can be dropped.
    g_object_unref(session);
    // The same color as the CSS rule above: 0x02, 0x06 and 0x17 each divided by 255.
    const GdkRGBA background = {2 / 255.0, 6 / 255.0, 23 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    gtk_widget_set_size_request(GTK_WIDGET(view), 960, 640);
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), window);
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(view), TRUE);
    // A copy of the origin is kept on the view for onPermissionRequest and freed with the view.
    g_object_set_data_full(G_OBJECT(view), "reelwright-origin", g_strdup(originOf(*url).c_str()), g_free);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);

    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, url->c_str());
    gtk_window_present(GTK_WINDOW(window));
}

}  // namespace

DesktopWindow::DesktopWindow() {
    // The program name becomes the X11 window class, which the desktop entry's StartupWMClass names.
    g_set_prgname(APP_ID);
    // gtk_init_check returns false instead of exiting when no display can be opened, so the
    // failure becomes an exception.
    if (!gtk_init_check()) {
        throw std::runtime_error("cannot open a display (use --serve to run the studio for a browser)");
    }
    gtk_window_set_default_icon_name(APP_ID);
    app_ = gtk_application_new(APP_ID, G_APPLICATION_DEFAULT_FLAGS);
    // Without a session bus this succeeds as a lone instance; an error means the bus refused us.
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        // The destructor does not run when the constructor throws, so the application object is
        // released here.
        g_object_unref(app_);
        throw std::runtime_error("cannot register the application on the session bus: " + message);
    }
}

DesktopWindow::~DesktopWindow() { g_object_unref(app_); }

// Valid because the constructor has already registered the application.
bool DesktopWindow::isSecondInstance() const { return g_application_get_is_remote(G_APPLICATION(app_)); }

void DesktopWindow::raiseFirstInstance() {
    // On a remote instance, run sends "activate" to the first one and returns.
    g_application_run(G_APPLICATION(app_), 0, nullptr);
}

// page is a local copy whose address is the activate handler's data; the handler is disconnected
// by that same address and both signal sources are removed before page goes out of scope.
void DesktopWindow::run(const std::string& url) {
    std::string page = url;
    g_signal_connect(app_, "activate", G_CALLBACK(onActivate), &page);
    // SIGTERM and SIGINT close the windows through the main loop instead of ending the process at
    // once.
    guint term = g_unix_signal_add(SIGTERM, onQuitSignal, app_);
    guint interrupt = g_unix_signal_add(SIGINT, onQuitSignal, app_);
    // The command line is ours, not the toolkit's.
    int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
    g_source_remove(term);
    g_source_remove(interrupt);
    g_signal_handlers_disconnect_by_data(app_, &page);
    // A non-zero status is reported only after the handlers and sources are removed.
    if (status != 0) throw std::runtime_error("the window's event loop ended with status " + std::to_string(status));
}

}  // namespace reelwright::shell
