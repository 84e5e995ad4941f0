// rw-render-icon SVG SIZE PNG: draws the application icon at SIZE x SIZE for the hicolor theme.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: rw-render-icon SVG SIZE PNG\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, so such input is also rejected by the check
    // below.
    int size = std::atoi(argv[2]);
    if (size <= 0) {
        std::fprintf(stderr, "rw-render-icon: bad size \"%s\"\n", argv[2]);
        return 2;
    }
    GError* error = nullptr;
    // FALSE means the aspect ratio is not preserved, so the output is exactly SIZE by SIZE even
    // for a non-square SVG.
    GdkPixbuf* image = gdk_pixbuf_new_from_file_at_scale(argv[1], size, size, FALSE, &error);
    if (image && gdk_pixbuf_save(image, argv[3], "png", &error, nullptr)) {
        g_object_unref(image);
        return 0;
    }
    // Prints the library's message when an error was set, or a generic one otherwise.
    std::fprintf(stderr, "rw-render-icon: %s\n", error ? error->message : "cannot render the icon");
    g_clear_error(&error);
    // Either the load or the save failed; when the save failed, the loaded image still has to be
    // released.
    if (image) g_object_unref(image);
    return 1;
}
