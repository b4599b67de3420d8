// The view in GTK 3: the progress window (heading, status, bar, second line, pause button),
// message dialogs, the folder chooser and GLib timers.
// Built as a module of its own (view_loader_posix.cpp loads it), so that GTK is mapped only
// when a window is made.
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "patcher/window/view.hpp"
#include "patcher/window/view_module.hpp"
#include "patcher/window/window_model.hpp"

namespace patcher {
namespace {

// One animation step every PULSE_MS moves the block by this share of the bar.
constexpr double PULSE_STEP = 0.01;

void set_font(GtkWidget* label, const std::string& description) {
  PangoFontDescription* font = pango_font_description_from_string(description.c_str());
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_font_desc_new(font));
  gtk_label_set_attributes(GTK_LABEL(label), attrs);
  pango_attr_list_unref(attrs);
  pango_font_description_free(font);
}

class GtkView final : public View {
 public:
  GtkView() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(WINDOW_TITLE).c_str());
    // The size request is the client area; the frame comes on top of it.
    gtk_widget_set_size_request(window_, WINDOW_WIDTH, WINDOW_HEIGHT);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* heading = gtk_label_new(std::string(HEADING).c_str());
    set_font(heading, std::string(FONT_FACE) + " Bold " + std::to_string(HEADING_POINTS));
    gtk_widget_set_margin_top(heading, SPACE_ABOVE_HEADING);
    gtk_widget_set_margin_bottom(heading, SPACE_BELOW_HEADING);
    status_ = gtk_label_new(std::string(INITIAL_STATUS).c_str());
    set_font(status_, std::string(FONT_FACE) + " " + std::to_string(STATUS_POINTS));
    // A fixed-size window sizes itself to what its children ask for, so a long path would
    // widen it. The label keeps the whole text and asks for a fixed width; what does not fit
    // is cut in the middle, keeping the start of the line and the file name in view.
    gtk_label_set_ellipsize(GTK_LABEL(status_), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(status_), 1);  // natural width no more than the request
    gtk_widget_set_size_request(status_, LABEL_WIDTH, -1);
    bar_ = gtk_progress_bar_new();
    gtk_widget_set_size_request(bar_, BAR_LENGTH, -1);
    gtk_widget_set_margin_top(bar_, SPACE_AROUND_BAR);
    gtk_widget_set_margin_bottom(bar_, SPACE_AROUND_BAR);
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(bar_), PULSE_STEP);
    detail_ = gtk_label_new("");
    set_font(detail_, std::string(FONT_FACE) + " " + std::to_string(STATUS_POINTS));
    gtk_label_set_ellipsize(GTK_LABEL(detail_), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(detail_), 1);
    gtk_widget_set_size_request(detail_, LABEL_WIDTH, -1);
    // Hidden until downloading; show_all leaves it so.
    button_ = gtk_button_new_with_label(std::string(PAUSE_LABEL).c_str());
    gtk_widget_set_size_request(button_, BUTTON_WIDTH, -1);
    gtk_widget_set_margin_top(button_, SPACE_ABOVE_BUTTON);
    gtk_widget_set_no_show_all(button_, TRUE);
    g_signal_connect(button_, "clicked", G_CALLBACK(on_clicked), this);
    for (GtkWidget* w : {heading, status_, bar_, detail_, button_}) {
      gtk_widget_set_halign(w, GTK_ALIGN_CENTER);
      gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    }
    gtk_container_add(GTK_CONTAINER(window_), box);
    gtk_widget_show_all(window_);
  }

  ~GtkView() override {
    for (guint id : timers_) g_source_remove(id);
    stop_animation();
    if (window_ != nullptr) gtk_widget_destroy(window_);
  }

  void set_status(std::string_view text) override {
    if (window_ != nullptr) gtk_label_set_text(GTK_LABEL(status_), std::string(text).c_str());
  }

  void set_detail(std::string_view text) override {
    if (window_ != nullptr) gtk_label_set_text(GTK_LABEL(detail_), std::string(text).c_str());
  }

  void set_button(std::string_view label) override {
    if (window_ == nullptr) return;
    if (label.empty()) return gtk_widget_hide(button_);
    gtk_button_set_label(GTK_BUTTON(button_), std::string(label).c_str());
    gtk_widget_show(button_);
  }

  void on_button(std::function<void()> on_press) override { on_press_ = std::move(on_press); }

  void start_animation() override {
    if (pulse_ == 0) pulse_ = g_timeout_add(PULSE_MS, on_pulse, this);
  }

  void stop_animation() override {
    if (pulse_ != 0) g_source_remove(pulse_);
    pulse_ = 0;
  }

  void switch_to_determinate() override {
    stop_animation();
    if (window_ != nullptr) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), 0.0);
  }

  void set_value(double value) override {
    if (window_ != nullptr) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar_), value / 100.0);
  }

  void show_info(std::string_view title, std::string_view text) override { message_box(GTK_MESSAGE_INFO, title, text); }
  void show_error(std::string_view title, std::string_view text) override {
    message_box(GTK_MESSAGE_ERROR, title, text);
  }

  std::optional<std::filesystem::path> choose_folder(std::string_view title) override {
    // The toolkit's own button words, in the player's language.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        std::string(title).c_str(), parent(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, g_dgettext("gtk30", "_Cancel"),
        GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Select"), GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_create_folders(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // Opened on a real folder: on "Recent" the select button stays disabled.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    // Enter in the location field (Ctrl+L) accepts the typed folder, as the button would.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    std::optional<std::filesystem::path> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        chosen = std::filesystem::path(name);  // GLib file names are the platform's bytes
        g_free(name);
      }
    }
    gtk_widget_destroy(dialog);
    return chosen;
  }

  void schedule(int ms, std::function<void()> call) override {
    auto* timer = new Timer{this, std::move(call), 0};
    timer->id = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), on_timer, timer, delete_timer);
    timers_.insert(timer->id);
  }

  void show() override {
    if (window_ != nullptr) gtk_widget_show(window_);
  }
  void hide() override {
    if (window_ != nullptr) gtk_widget_hide(window_);
  }
  void close() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);  // on_destroy ends the event loop
  }

  void run() override {
    if (window_ != nullptr) gtk_main();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  struct Timer {
    GtkView* view;
    std::function<void()> call;
    guint id;
  };

  void cancel_timers() {
    for (guint id : std::exchange(timers_, {})) g_source_remove(id);
  }

  GtkWindow* parent() const { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

  void message_box(GtkMessageType type, std::string_view title, std::string_view text) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

  // GLib calls these from C: nothing may unwind through them.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* view = static_cast<GtkView*>(data);
    view->window_ = nullptr;
    view->stop_animation();
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static gboolean on_pulse(gpointer data) {
    auto* view = static_cast<GtkView*>(data);
    if (view->window_ != nullptr) gtk_progress_bar_pulse(GTK_PROGRESS_BAR(view->bar_));
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timer(gpointer data) {
    auto* timer = static_cast<Timer*>(data);
    GtkView* view = timer->view;
    view->timers_.erase(timer->id);
    if (view->window_ == nullptr) return G_SOURCE_REMOVE;
    try {
      timer->call();
    } catch (...) {
      // Carried past the C frames and rethrown by run() once the loop has ended. The other
      // timers go: the dialogs that follow run a loop of their own, which would fire them.
      view->failure_ = std::current_exception();
      view->cancel_timers();
      if (gtk_main_level() > 0) gtk_main_quit();
    }
    return G_SOURCE_REMOVE;
  }

  static void on_clicked(GtkButton*, gpointer data) {
    auto* view = static_cast<GtkView*>(data);
    if (view->window_ == nullptr || !view->on_press_) return;
    try {
      view->on_press_();
    } catch (...) {
      // As for a timer's call: carried past the C frames, rethrown by run().
      view->failure_ = std::current_exception();
      view->cancel_timers();
      if (gtk_main_level() > 0) gtk_main_quit();
    }
  }

  static void delete_timer(gpointer data) { delete static_cast<Timer*>(data); }

  GtkWidget* window_ = nullptr;
  GtkWidget* status_ = nullptr;
  GtkWidget* bar_ = nullptr;
  GtkWidget* detail_ = nullptr;
  GtkWidget* button_ = nullptr;
  std::function<void()> on_press_;
  guint pulse_ = 0;
  std::set<guint> timers_;
  std::exception_ptr failure_;
};

}  // namespace

}  // namespace patcher

// Called through dlsym from C: no exception may leave it.
extern "C" __attribute__((visibility("default"))) patcher::View* patcher_make_gtk_view(char* error,
                                                                                       std::size_t error_size) {
  try {
    if (gtk_init_check(nullptr, nullptr) == FALSE) throw std::runtime_error("GTK cannot open a display");
    return new patcher::GtkView();
  } catch (const std::exception& e) {
    std::snprintf(error, error_size, "%s", e.what());
  } catch (...) {
    std::snprintf(error, error_size, "%s", "unknown error");
  }
  return nullptr;
}
