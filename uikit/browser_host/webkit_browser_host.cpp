// The WebKitGTK view of the browser control, built as the module the gtk host
// loads when the first view is made (web_browser_native.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include "uikit/notification.h"
#include "web_browser_native.h"

namespace uikit {

struct browser_native {
    GtkWidget* view = nullptr;  // a reference of ours
    GtkWidget* fixed = nullptr;
    browser_callbacks callbacks{};
    bool shown = false;
    rect placed;
    // A load that failed (or is being retried with the CA) ends without a page.
    bool failed = false;
    // A page loaded again once its failed load has ended (a load started
    // before that end may be cancelled with it): one whose certificate chains
    // to the CA, or one the network layer cancelled by itself.
    std::string retry_uri;
    bool retried_cancel = false;  // since the last navigate
    std::string ca_file;
};

namespace {

// Children of a kit window sit in one GtkFixed that fills it.
GtkWidget* fixed_of(GtkWidget* toplevel) {
    if (auto* child = gtk_bin_get_child(GTK_BIN(toplevel))) return GTK_IS_FIXED(child) ? child : nullptr;
    auto* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(toplevel), fixed);
    gtk_widget_show(fixed);
    return fixed;
}

// A page's own certificate is let through only when it chains to the settings' CA.
gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                       GTlsCertificateFlags, gpointer data) {
    auto* b = static_cast<browser_native*>(data);
    // The failed load ends without a page; the retry, once it starts, completes one.
    b->failed = true;
    std::string uri = failing_uri ? failing_uri : "";
    const std::string& ca_path = b->ca_file;
    GTlsCertificate* ca =
        ca_path.empty() ? nullptr : g_tls_certificate_new_from_file(ca_path.c_str(), nullptr);
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    bool trusted = false;
    if (ca && parsed && g_uri_get_host(parsed)) {
        auto* identity =
            g_network_address_new(g_uri_get_host(parsed), static_cast<guint16>(g_uri_get_port(parsed)));
        trusted = g_tls_certificate_verify(certificate, identity, ca) == 0;
        g_object_unref(identity);
        if (trusted) {
            webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                              g_uri_get_host(parsed));
            b->retry_uri = uri;
        }
    }
    if (parsed) g_uri_unref(parsed);
    if (ca) g_object_unref(ca);
    if (!trusted) b->callbacks.error(b->callbacks.context, uri, "certificate not trusted");
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* b = static_cast<browser_native*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::string u = uri ? uri : "";
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
        // A new load starts clean: a failed load whose end never came must not
        // take the completion of the next page, nor its retry the page's place.
        if (event == WEBKIT_LOAD_STARTED) {
            b->failed = false;
            b->retry_uri.clear();
        }
        b->callbacks.before_navigate(b->callbacks.context, u);
    } else if (event == WEBKIT_LOAD_FINISHED) {
        if (!b->failed && !u.empty()) b->callbacks.complete(b->callbacks.context, u);
        b->failed = false;
        if (!b->retry_uri.empty()) {
            const std::string retry = std::move(b->retry_uri);
            b->retry_uri.clear();
            webkit_web_view_load_uri(view, retry.c_str());
        }
    }
}

// Every navigation, a server redirect's target and a frame's included, is
// asked about before it is fetched; a refused one is ignored, which leaves the
// page shown as it was.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* b = static_cast<browser_native*>(data);
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    auto* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (b->callbacks.allow(b->callbacks.context, uri ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer data) {
    auto* b = static_cast<browser_native*>(data);
    // A load cut short by a refused redirect was reported when it was refused;
    // its end completes no page (the page shown stays).
    if (error && g_error_matches(error, WEBKIT_POLICY_ERROR,
                                 WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        b->failed = true;
        return TRUE;
    }
    // On a busy machine the network process at times ends a load while it
    // checks the page's certificate with GIO's "cancelled" instead of the
    // certificate's error, although nobody cancelled it (a load this view
    // replaces ends with WebKit's own error). Such a load is made once more.
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && failing_uri &&
        !b->retried_cancel) {
        b->retried_cancel = true;
        b->failed = true;
        b->retry_uri = failing_uri;
        return TRUE;
    }
    b->callbacks.error(b->callbacks.context, failing_uri ? failing_uri : "",
                       error ? error->message : "failed");
    return FALSE;
}

gboolean on_key(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* b = static_cast<browser_native*>(data);
    unsigned mods = 0;
    if (e->state & GDK_SHIFT_MASK) mods |= mod_shift;
    if (e->state & GDK_CONTROL_MASK) mods |= mod_control;
    if (e->state & GDK_MOD1_MASK) mods |= mod_alt;
    unsigned key = gdk_keyval_to_upper(e->keyval);
    if (e->keyval >= GDK_KEY_F1 && e->keyval <= GDK_KEY_F12) key = 112 + (e->keyval - GDK_KEY_F1);
    return b->callbacks.key(b->callbacks.context, key, mods) ? TRUE : FALSE;
}

// The kit turns GDK's OpenGL off unless the user asked for it. WebKit would still
// try GL for its compositing when a view is first shown, fail and warn; without a
// GL context for the window it composites on the CPU from the start. WebKit reads
// the choice from the environment whenever it first needs it, so it stays set.
bool window_has_gl(GtkWidget* toplevel) {
    GdkWindow* window = gtk_widget_get_window(toplevel);
    if (!window) return false;
    GError* error = nullptr;
    GdkGLContext* gl = gdk_window_create_gl_context(window, &error);
    g_clear_error(&error);
    if (!gl) return false;
    g_object_unref(gl);
    return true;
}

browser_native* create(void* handle, const std::string& ca_file, const browser_callbacks& callbacks) {
    auto* toplevel = static_cast<GtkWidget*>(handle);
    if (!toplevel || !GTK_IS_BIN(toplevel)) return nullptr;
    auto* fixed = fixed_of(toplevel);
    if (!fixed) return nullptr;
    auto* b = new browser_native;
    b->callbacks = callbacks;
    b->ca_file = ca_file;
    b->fixed = fixed;
    if (!window_has_gl(toplevel)) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    // Cookies, cache and storage in memory only: nothing outlives the view.
    auto* data = webkit_website_data_manager_new_ephemeral();
    auto* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    b->view = GTK_WIDGET(webkit_web_view_new_with_context(context));
    g_object_unref(context);
    g_object_ref_sink(b->view);
    g_signal_connect(b->view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    g_signal_connect(b->view, "decide-policy", G_CALLBACK(on_decide_policy), b);
    g_signal_connect(b->view, "load-changed", G_CALLBACK(on_load_changed), b);
    g_signal_connect(b->view, "load-failed", G_CALLBACK(on_load_failed), b);
    g_signal_connect(b->view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), b);
    g_signal_connect(b->view, "key-press-event", G_CALLBACK(on_key), b);
    gtk_fixed_put(GTK_FIXED(fixed), b->view, 0, 0);
    gtk_widget_set_size_request(b->view, 1, 1);
    return b;
}

void destroy(browser_native* b) {
    if (!b) return;
    g_signal_handlers_disconnect_by_data(b->view, b);
    if (auto* parent = gtk_widget_get_parent(b->view)) gtk_container_remove(GTK_CONTAINER(parent), b->view);
    gtk_widget_destroy(b->view);
    g_object_unref(b->view);
    delete b;
}

void navigate(browser_native* b, const std::string& url) {
    if (!b) return;
    b->retry_uri.clear();
    b->retried_cancel = false;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(b->view), url.c_str());
}

void place(browser_native* b, rect r, bool visible) {
    if (!b || !gtk_widget_get_parent(b->view)) return;
    visible = visible && !r.empty();
    if (visible && !(r == b->placed)) {
        gtk_fixed_move(GTK_FIXED(b->fixed), b->view, r.left, r.top);
        gtk_widget_set_size_request(b->view, r.width(), r.height());
        b->placed = r;
    }
    if (visible != b->shown) {
        visible ? gtk_widget_show(b->view) : gtk_widget_hide(b->view);
        b->shown = visible;
    }
}

const browser_host_calls calls{browser_host_version, create, destroy, navigate, place};

}  // namespace

}  // namespace uikit

extern "C" __attribute__((visibility("default"))) const uikit::browser_host_calls*
veltra_browser_host_calls() {
    return &uikit::calls;
}
