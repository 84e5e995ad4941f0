/*
 * Shows a blocking error dialog for a startup failure by running a private main loop until the
 * dialog gives any response. The response handler only quits that loop, and the dialog and loop
 * are released after g_main_loop_run returns, so the dialog outlives its own signal.
 */
#include "window/startup_error_dialog.h"

#include <gtk/gtk.h>

namespace reelwright::shell {

namespace {
constexpr const char* STARTUP_ERROR_TITLE = "Reelwright could not start";
}

void showStartupError(const std::string& message) {
    // Without an initialized toolkit and a default display no window can be made, so nothing is
    // shown.
    if (!gtk_is_initialized() || gdk_display_get_default() == nullptr) return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               STARTUP_ERROR_TITLE);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), STARTUP_ERROR_TITLE);
    // Any answer, the close button or the window manager's close, ends the wait.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, int, gpointer data) {
                         g_main_loop_quit(static_cast<GMainLoop*>(data));
                     }),
                     loop);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(loop);
    gtk_window_destroy(GTK_WINDOW(dialog));
    g_main_loop_unref(loop);
}

}  // namespace reelwright::shell
