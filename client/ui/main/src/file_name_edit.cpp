/*
 * Renames a file-list row in place. It drops refused characters from typed text, checks a name's
 * length, picks where the caret goes after a refusal, and switches a row between its name button
 * and its editor. begin_file_name_edit fills the editor from the row's res_name attribute and
 * shows it. end_file_name_edit hides it and reports whether it was open, and file_name_edit_text
 * reads what was typed.
 */
#include "main/file_name_edit.h"

#include "runtime/text.h"
#include "uikit/control.h"
#include "uikit/window.h"

const char* const refused_name_chars_tip = "文件名中不允许包含下列任何字符:/ \\ | \" * ? : < >";
const char* const empty_name_message = "<f 2><c #333333>文件（夹）名称不能为空！</c></f>";
const char* const long_name_message = "<f 2><c #333333>文件（夹）名称不能超过255个字符！</c></f>";
const char* const new_folder_name = "新建文件夹";

namespace {

constexpr std::size_t longest_name = 255;

// True for the ten ASCII characters listed below.
bool refused(char c) {
    switch (c) {
        case '/':
        case '\\':
        case ':':
        case '*':
        case '?':
        case '"':
        case '<':
        case '>':
        case '|':
        case ';':
            return true;
        default:
            return false;
    }
}

}  // namespace

// Removes every refused character and sets dropped when at least one was removed; for example,
// "a:b" gives "ab" with dropped true.
std::string filter_file_name(std::string_view text, bool& dropped) {
    std::string kept;
    kept.reserve(text.size());
    dropped = false;
    // All refused characters are ASCII, so no byte of a longer UTF-8 sequence matches.
    for (char c : text) {
        if (refused(c))
            dropped = true;
        else
            kept.push_back(c);
    }
    return kept;
}

// Position of the last '.', so "a.tar.gz" gives 5 and the caret lands before ".gz". A name without
// a dot gives its full length.
std::size_t name_part_end(std::string_view text) {
    const std::size_t dot = text.rfind('.');
    return dot == std::string_view::npos ? text.size() : dot;
}

// A file's caret goes before its extension and a folder's goes to the end. Any other type gives
// npos.
std::size_t caret_after_refusal(std::string_view text, std::string_view res_type) {
    if (res_type == "file") return name_part_end(text);
    if (res_type == "folder") return text.size();
    return std::string_view::npos;
}

name_check check_file_name(std::string_view name) {
    if (name.empty()) return name_check::empty;
    // The 255 limit counts UTF-16 units, not bytes, so a name of 255 Chinese characters still
    // passes.
    if (utf16_length(name) > longest_name) return name_check::too_long;
    return name_check::ok;
}

void begin_file_name_edit(uikit::control* row) {
    if (!row) return;
    uikit::control* button = row->find("btnFileName");
    uikit::control* editor = row->find("editFileName");
    if (button && button->visible()) button->set_visible(false);
    if (!editor) return;
    editor->set_text(row->custom_attribute("res_name"));
    // Focus is taken only when the editor was hidden, so refilling an open editor does not move
    // the focus.
    if (!editor->visible()) {
        editor->set_visible(true);
        editor->set_focus();
    }
}

bool end_file_name_edit(uikit::control* row) {
    if (!row) return false;
    uikit::control* editor = row->find("editFileName");
    bool was_open = false;
    if (editor && editor->visible()) {
        editor->set_visible(false);
        was_open = true;
    }
    if (uikit::control* button = row->find("btnFileName"); button && !button->visible())
        button->set_visible(true);
    // A hidden editor keeps no keyboard focus: typing must not reach it, and
    // its loss of focus comes now, while it is known to be closed.
    if (editor && editor->focused())
        if (uikit::window* w = editor->host_window()) w->set_focus_to(nullptr);
    // True only when the editor was visible on entry, so a second call on the same row returns
    // false.
    return was_open;
}

std::string file_name_edit_text(uikit::control* row) {
    uikit::control* editor = row ? row->find("editFileName") : nullptr;
    return editor ? editor->text() : std::string();
}
