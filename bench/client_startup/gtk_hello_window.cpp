// The reference of the client's start: the smallest GTK 3 program with a
// window, which prints "shown" when its window is mapped and then runs until
// it is ended. It is set up as the kit sets up GTK (X11, no OpenGL), so that
// the ratio is about what the client itself adds.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    g_setenv("GDK_GL", "disable", FALSE);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Hello");
    gtk_window_set_default_size(GTK_WINDOW(window), 380, 300);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Hello"));
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         std::printf("shown\n");
                         std::fflush(stdout);
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
