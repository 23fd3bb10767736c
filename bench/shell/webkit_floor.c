/* The floor for the window path: the least a WebKitGTK program does to show a page from a custom
 * scheme and hear from it - linked directly, no configuration, no bridge. It notes when the page's
 * first message arrives (CLOCK_MONOTONIC nanoseconds, in the file named by KALMIRA_BENCH_MARK). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><meta charset=utf-8><title>floor</title>"
    "<script>window.webkit.messageHandlers.floor.postMessage('here')</script>";

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, NULL);
  webkit_uri_scheme_request_finish(request, stream, sizeof kPage - 1, "text/html");
  g_object_unref(stream);
}

static void heard(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer data) {
  (void)manager;
  (void)result;
  (void)data;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* mark = getenv("KALMIRA_BENCH_MARK");
  FILE* file = fopen(mark != NULL ? mark : "/dev/null", "w");
  if (file != NULL) {
    fprintf(file, "%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    fclose(file);
  }
  gtk_main_quit();
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "floor", serve, NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(heard), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
  gtk_widget_set_size_request(view, 512, 300);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
