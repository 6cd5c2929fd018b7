// Fonts of a skin, numbered as the skin's <Font id=...> table numbers them.
#pragma once

#include <map>
#include <string>

namespace uikit {

struct font_info {
    std::string face = "微软雅黑";
    int size = 12;  // pixels, as the skins give it
    bool bold = false;
    bool underline = false;
    bool italic = false;
    bool operator==(const font_info&) const = default;
};

// Face names the skins use for Windows fonts, mapped to the fonts installed here
// ("微软雅黑" becomes WenQuanYi Micro Hei); other names pass through to fontconfig.
std::string map_font_face(const std::string& face);

class font_table {
public:
    void add(int id, font_info info, bool is_default = false);
    // The font with that id; the default font for -1 or an unknown id.
    const font_info& get(int id) const;
    bool has(int id) const { return fonts_.count(id) != 0; }
    int default_id() const { return default_id_; }

private:
    std::map<int, font_info> fonts_;
    int default_id_ = -1;
    font_info fallback_;
};

}  // namespace uikit
