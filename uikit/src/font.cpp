/*
 * Maps a fixed list of face names, and the empty name, to one fallback face; keeps fonts by id,
 * with a default font that lookups of unknown ids fall back on.
 */
#include "uikit/font.h"

namespace uikit {

std::string map_font_face(const std::string& face) {
    if (face == "微软雅黑" || face == "Microsoft YaHei" || face == "宋体" || face == "SimSun" ||
        face == "新宋体" || face == "黑体" || face == "SimHei" || face.empty())
        return "WenQuanYi Micro Hei";
    return face;
}

void font_table::add(int id, font_info info, bool is_default) {
    fonts_[id] = std::move(info);
    // The first font added becomes the default until one is added marked default; a later marked
    // one replaces it.
    if (is_default || default_id_ < 0) default_id_ = id;
}

const font_info& font_table::get(int id) const {
    auto it = fonts_.find(id);
    if (it != fonts_.end()) return it->second;
    it = fonts_.find(default_id_);
    // With no default stored either, the table's own fallback_ font is returned.
    return it != fonts_.end() ? it->second : fallback_;
}

}  // namespace uikit
