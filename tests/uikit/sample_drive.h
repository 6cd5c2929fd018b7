// The same rows, nodes and automation steps for the headless reference pictures
// and for the windows shown on the gtk host, so the two can be compared.
#pragma once

#include <string>

#include "uikit/automation.h"
#include "uikit/list.h"
#include "uikit/tree.h"

namespace sample_drive {

// On the UI thread, before driving.
inline void fill_list(uikit::list* files, int n = 30) {
    for (int i = 0; i < n; ++i) {
        auto* row = files->append_from_skin("SampleListItem.xml");
        row->set_name("id" + std::to_string(i));
        row->find("textFileName")->set_text("文件" + std::to_string(i) + ".txt");
        row->find("textModifyTime")->set_text("2026-12-14 10:" + std::to_string(10 + i));
        row->find("textFileSize")->set_text(std::to_string(i * 3) + "KB");
    }
}

inline void fill_tree(uikit::tree_view* tree) {
    auto* root = tree->node("root");
    auto* docs = tree->add_node("文档", "d1", root);
    tree->add_node("图片", "d2", root);
    tree->add_node("工作资料", "d3", docs);
    tree->add_node("旅行", "d4", tree->node("d2"));
}

// Any thread; "" when every step worked.
inline std::string drive_list(const uikit::automation::driver& drive, int id) {
    if (!drive.select_row(id, "fileList", 3)) return "select 3";
    if (!drive.select_row(id, "fileList", 5, uikit::mod_control)) return "ctrl-select 5";
    if (!drive.click(id, "fileList/id3/checkboxSelectItem")) return "check row 3";
    if (!drive.click(id, "headerFileSize")) return "header click";
    if (!drive.scroll(id, "fileList", {0, 40})) return "scroll";
    auto rows = drive.rows(id, "fileList");
    if (!rows || rows->current != 5 || !rows->rows[3].selected || rows->scroll.y != 40)
        return "rows read back";
    return {};
}

inline std::string drive_tree(const uikit::automation::driver& drive, int id) {
    if (!drive.expand(id, "root", true)) return "expand root";
    if (!drive.expand(id, "d1", true)) return "expand d1";
    if (!drive.select_row(id, "folderTree", 3)) return "select d2";
    if (!drive.pick(id, "comboTaskCount", 2)) return "pick";
    auto c = drive.control(id, "folderTree/d3");
    if (!c || !c->visible) return "d3 shown";
    return {};
}

}  // namespace sample_drive
