// Quorvane: program entry.
#include <gtk/gtk.h>

static void on_activate(GtkApplication* app, gpointer) {
  GtkWidget* win = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(win), "Quorvane");
  gtk_window_set_default_size(GTK_WINDOW(win), 1440, 860);
  gtk_widget_show_all(win);
}

int main(int argc, char** argv) {
  GtkApplication* app = gtk_application_new("com.ostrelik.quorvane", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  int rc = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return rc;
}
