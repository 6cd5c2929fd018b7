// Skins read into control trees: layout numbers, defaults, includes, markup,
// image strings, skin sources and pictures.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit_fixture.h"
#include "test_io.h"
#include "uikit/button.h"
#include "uikit/container.h"
#include "uikit/edit.h"
#include "uikit/label.h"
#include "uikit/markup.h"

using namespace uikit;

using test_support::read_file;

namespace {

struct layout_case {
    const char* name;
    rect expected;
};

}  // namespace

TEST(skin_layout, places_controls_as_the_skin_says) {
    sample_window w("Layout.xml");
    ASSERT_TRUE(w.create(nullptr, "layout"));
    // The expected bounds show the spacing the skin gives: "a" spans 10..110 and "b" starts at
    // 115, a 5-pixel gap; "c" sits 5 pixels inside the row's 60..100 height; "bottom" starts 10
    // below the 214 where "fill" ends; "page1" takes the whole area of "tabs".
    const layout_case cases[] = {
        {"root", {0, 0, 400, 300}},        {"top", {10, 10, 390, 60}},      {"row", {10, 60, 390, 100}},
        {"a", {10, 60, 110, 100}},         {"b", {115, 60, 315, 100}},      {"c", {325, 65, 385, 95}},
        {"fill", {10, 100, 390, 214}},     {"bottom", {10, 224, 390, 254}}, {"floater", {300, 5, 350, 25}},
        {"tabs", {10, 254, 390, 274}},     {"page1", {10, 254, 390, 274}},  {"item", {10, 274, 390, 290}},
        {"btnItem", {360, 274, 390, 290}},
    };
    for (auto& c : cases) {
        auto* ctl = w.find_control(c.name);
        // ASSERT rather than EXPECT stops this case before the next line dereferences a null
        // control; streaming the name tells which case failed.
        ASSERT_NE(ctl, nullptr) << c.name;
        EXPECT_EQ(ctl->bounds(), c.expected) << c.name;
    }
    EXPECT_FALSE(w.find_control("page0")->visible());
    EXPECT_FALSE(w.find_control("hidden")->shown());
    EXPECT_EQ(w.find_control("missing"), nullptr);
}

TEST(skin_layout, follows_visibility_size_and_tab_changes) {
    sample_window w("Layout.xml");
    ASSERT_TRUE(w.create(nullptr, "layout"));
    // Showing "hidden" takes its 20 pixels from the stretching "fill": fill shrinks from 100..214
    // to 100..194, and hidden takes 194..214.
    w.find_control("hidden")->set_visible(true);
    EXPECT_EQ(w.find_control("fill")->bounds(), (rect{10, 100, 390, 194}));
    EXPECT_EQ(w.find_control("hidden")->bounds(), (rect{10, 194, 390, 214}));
    // Narrowing "a" from 100 to 50 makes it 10..60, so "b" starts at 65, keeping the 5-pixel gap.
    // Its right edge stays at 315, so it widens instead of shifting.
    w.find_control("a")->set_fixed_width(50);
    EXPECT_EQ(w.find_control("b")->bounds(), (rect{65, 60, 315, 100}));
    auto* tabs = w.find<tab_layout>("tabs");
    // Selecting a page shows it and hides the other; an index with no page returns false.
    ASSERT_TRUE(tabs->select(0));
    EXPECT_TRUE(w.find_control("page0")->shown());
    EXPECT_FALSE(w.find_control("page1")->shown());
    EXPECT_FALSE(tabs->select(2));
    // Widening the window by 100 moves top's right edge from 390 to 490, keeping its 10-pixel
    // margin.
    w.resize(500, 300);
    EXPECT_EQ(w.find_control("top")->bounds(), (rect{10, 10, 490, 60}));
}

TEST(skin_layout, defaults_apply_before_the_element_attributes) {
    sample_window w("Layout.xml");
    ASSERT_TRUE(w.create(nullptr, "layout"));
    // page0 keeps the colour from the skin's defaults, while page1's own attribute overrides the
    // same default.
    EXPECT_EQ(w.find_control("page0")->text_color(), 0xFF112233u);
    EXPECT_EQ(w.find_control("page1")->text_color(), 0xFF00FF00u);
    EXPECT_EQ(w.find_control("itemName")->text(), "行");

    sample_window login("SampleLogin.xml");
    ASSERT_TRUE(login.create(nullptr, "login"));
    // Image strings come back exactly as written, backslashes included; a button whose skin sets
    // no hot image gives an empty string.
    EXPECT_EQ(login.find<button>("btnLogin")->hot_image(), "file='RES\\btn_hot.png' corner='5,5,5,5'");
    EXPECT_EQ(login.find<button>("btnClose")->hot_image(), "");
    EXPECT_EQ(login.skin_info().caption, (rect{0, 0, 0, 76}));
    EXPECT_EQ(login.skin_info().round_corner, (size{8, 8}));
    EXPECT_EQ(login.fonts().get(1).size, 16);
    EXPECT_TRUE(login.fonts().get(1).bold);
    // Index -1 gives the default font.
    EXPECT_EQ(login.fonts().get(-1).size, 14);
}

TEST(skin_layout, builds_item_skins_and_controls_made_in_code) {
    sample_window w("Layout.xml");
    ASSERT_TRUE(w.create(nullptr, "layout"));
    auto* root = w.find<vertical_layout>("root");
    // build makes a detached control tree from another skin file, owned by the caller until it is
    // added; a missing file gives nullptr.
    auto row = w.build("LayoutItem.xml");
    ASSERT_NE(row, nullptr);
    row->set_name("row2");
    auto btn = std::make_unique<button>();
    btn->set_attribute("name", "madeInCode");
    // The list form takes the same quoted name="value" pairs as skin XML attributes.
    btn->apply_attribute_list("width=\"40\" text=\"新\"");
    // build returns the base control type, and only a container can take children.
    auto* box = dynamic_cast<container*>(row.get());
    ASSERT_NE(box, nullptr);
    box->add(std::move(btn));
    // Only once the tree is attached under root can its controls be found by name and report w as
    // their host window.
    root->add(std::move(row));
    auto* made = w.find_control("madeInCode");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->host_window(), &w);
    EXPECT_EQ(made->bounds().width(), 40);
    EXPECT_EQ(root->count(), 9u);
    // Removing "row2" also drops its child from name lookup.
    EXPECT_TRUE(root->remove(w.find_control("row2")));
    EXPECT_EQ(w.find_control("madeInCode"), nullptr);
    EXPECT_EQ(w.build("NoSuchFile.xml"), nullptr);
}

TEST(skin_layout, custom_attributes_add_keeps_set_replaces_get_defaults_to_empty) {
    label l;
    // A second add with the same key keeps the first value; only set replaces it.
    l.add_custom_attribute("res_id", "1");
    l.add_custom_attribute("res_id", "2");
    EXPECT_EQ(l.custom_attribute("res_id"), "1");
    l.set_custom_attribute("res_id", "3");
    EXPECT_EQ(l.custom_attribute("res_id"), "3");
    EXPECT_EQ(l.custom_attribute("missing"), "");
    l.remove_custom_attribute("res_id");
    EXPECT_EQ(l.custom_attribute("res_id"), "");
}

TEST(skin_layout, a_missing_or_broken_skin_fails_to_create) {
    sample_window missing("Nope.xml");
    // Failed creation leaves no window behind.
    EXPECT_FALSE(missing.create(nullptr, "x"));
    EXPECT_FALSE(missing.is_window());
}

TEST(markup, parses_fonts_colours_links_and_breaks) {
    // The single run takes its font and colour from both enclosing tags; a six-digit colour gets
    // an opaque FF alpha.
    auto rt = parse_markup("<f 1><c #FF0000>远程文件不存在</c></f>");
    ASSERT_EQ(rt.runs.size(), 1u);
    EXPECT_EQ(rt.runs[0].text, "远程文件不存在");
    EXPECT_EQ(rt.runs[0].font, 1);
    EXPECT_EQ(rt.runs[0].colour, 0xFFFF0000u);

    // <n> becomes a newline, braces open tags just as angle brackets do, and run.link indexes into
    // rt.links.
    rt = parse_markup("a<n>b{u}c{/u}<a http://x/y>link</a> <b>d</b>");
    EXPECT_EQ(rt.plain(), "a\nbclink d");
    ASSERT_EQ(rt.links.size(), 1u);
    EXPECT_EQ(rt.links[0], "http://x/y");
    bool underlined = false, linked = false, bold = false;
    for (auto& r : rt.runs) {
        if (r.text == "c") underlined = r.underline;
        if (r.text == "link") linked = r.link == 0;
        if (r.text == "d") bold = r.bold;
    }
    EXPECT_TRUE(underlined);
    EXPECT_TRUE(linked);
    EXPECT_TRUE(bold);

    // Text that only looks like a tag stays text; unbalanced closings do no harm.
    EXPECT_EQ(parse_markup("1<2 and 3>2").plain(), "1<2 and 3>2");
    // Closings with no matching opener are dropped, and only the text after them is kept.
    EXPECT_EQ(parse_markup("</c></f>tail").plain(), "tail");
    // An unknown tag name is kept as literal text.
    EXPECT_EQ(parse_markup("x<y>z").plain(), "x<y>z");
    EXPECT_EQ(parse_markup("").runs.size(), 0u);

    // A doubled opener is the character itself, so escaped outside text shows as typed.
    rt = parse_markup("<c #333333>a<<c #ff0000>b{{b}</c>");
    // Because the escaped colour tag is only text, it never changes the colour; the one </c>
    // closes the outer tag, so every run stays 0xFF333333.
    EXPECT_EQ(rt.plain(), "a<c #ff0000>b{b}");
    for (auto& r : rt.runs) EXPECT_EQ(r.colour, 0xFF333333u);
}

TEST(image_strings, read_both_forms_and_both_separators) {
    // In the attribute form, backslashes in the file path are turned into forward slashes.
    auto s = image_ref::parse(
        "file='RES\\Common\\a.png' dest='1,2,3,4' source='0,0,10,10' corner='2,2,2,2' fade='128'");
    EXPECT_EQ(s.file, "RES/Common/a.png");
    EXPECT_EQ(s.dest, (rect{1, 2, 3, 4}));
    EXPECT_EQ(s.source, (rect{0, 0, 10, 10}));
    EXPECT_EQ(s.corner, (rect{2, 2, 2, 2}));
    EXPECT_EQ(s.fade, 128);
    // A string with no attributes is taken whole as the file name.
    EXPECT_EQ(image_ref::parse("RES\\b.png").file, "RES/b.png");
    // The #RRGGBB form gets alpha FF; the 0x form keeps the alpha it states.
    EXPECT_EQ(parse_color("#FF11AEFB"), 0xFF11AEFBu);
    EXPECT_EQ(parse_color("#11AEFB"), 0xFF11AEFBu);
    EXPECT_EQ(parse_color("0x8011AEFB"), 0x8011AEFBu);
    // A name that climbs out with .. or starts at / gives an empty string. A leading ./ is dropped
    // and backslashes become slashes.
    EXPECT_EQ(normalise_skin_name("..\\etc/passwd"), "");
    EXPECT_EQ(normalise_skin_name("/etc/passwd"), "");
    EXPECT_EQ(normalise_skin_name(".\\RES\\a.png"), "RES/a.png");
}

TEST(images, decode_png_jpeg_bmp_and_the_first_gif_frame) {
    auto png = image::decode(read_file(sample_skins() + "/RES/logo.png"));
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->width(), 24);

    // A 4x3 RGB picture with no alpha, filled with RGBA 0x20C040FF, so its green channel is 0xC0.
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 3);
    gdk_pixbuf_fill(pb, 0x20C040FF);
    for (const char* type : {"jpeg", "bmp"}) {
        gchar* buf = nullptr;
        gsize len = 0;
        // The buffer is allocated by gdk-pixbuf and freed with g_free once it has been copied into
        // the string.
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pb, &buf, &len, type, nullptr, nullptr)) << type;
        auto img = image::decode(std::string(buf, len));
        g_free(buf);
        ASSERT_NE(img, nullptr) << type;
        EXPECT_EQ(img->width(), 4);
        EXPECT_EQ(img->height(), 3);
        auto p = img->pixel(1, 1);
        // Pixels are read as 0xAARRGGBB, so bits 8..15 hold green. The tolerance of 8 covers
        // JPEG's lossy coding.
        EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0xC0, 8) << type;
    }
    g_object_unref(pb);

    // A one-pixel red GIF.
    const unsigned char gif[] = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0,   0,
                                 0,   0x2C, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 1, 0, 0x3B};
    auto g = image::decode(std::string(reinterpret_cast<const char*>(gif), sizeof gif));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->pixel(0, 0), 0xFFFF0000u);
    // Bytes in no known format give nullptr.
    EXPECT_EQ(image::decode("not a picture"), nullptr);
}

namespace {
// Builds the archive through a temporary file, because minizip writes by path, then returns the
// file's bytes and deletes it.
std::string make_zip(const std::vector<std::string>& names) {
    char path[] = "/tmp/uikit_skin_XXXXXX";
    int fd = mkstemp(path);
    // mkstemp only reserves a unique name; zipOpen64 reopens the path itself, and
    // APPEND_STATUS_CREATE overwrites the empty file.
    close(fd);
    zipFile zf = zipOpen64(path, APPEND_STATUS_CREATE);
    for (auto& name : names) {
        auto data = read_file(sample_skins() + "/" + name);
        zip_fileinfo info{};
        // Archives made on Windows carry backslashes.
        std::string entry = name;
        for (auto& ch : entry)
            if (ch == '/') ch = '\\';
        // Each entry is deflated at level 6 under its backslashed name.
        zipOpenNewFileInZip64(zf, entry.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
        zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zf);
    }
    // zipClose writes the archive's central directory. Reading the file before this would give an
    // incomplete archive.
    zipClose(zf, nullptr);
    auto bytes = read_file(path);
    unlink(path);
    return bytes;
}
}  // namespace

TEST(skin_sources, a_zip_in_memory_gives_the_same_window_as_the_folder) {
    auto zip =
        zip_skin_source(make_zip({"SampleMessage.xml", "RES/banner.png", "RES/logo.png", "RES/close.png",
                                  "RES/message_error_tip.png", "RES/btn_normal.png", "RES/btn_hot.png"}));
    ASSERT_NE(zip, nullptr);
    EXPECT_TRUE(zip->read("RES/logo.png").has_value());
    // Lookups accept either separator, refuse names that climb out with .., and give nullopt for
    // absent entries.
    EXPECT_TRUE(zip->read("RES\\logo.png").has_value());
    EXPECT_FALSE(zip->read("../RES/logo.png").has_value());
    EXPECT_FALSE(zip->read("nothing.png").has_value());

    sample_window from_zip("SampleMessage.xml"), from_folder("SampleMessage.xml");
    // Setting the source makes the window read the skin and its pictures from the archive instead
    // of the folder.
    from_zip.source = zip;
    ASSERT_TRUE(from_zip.create(nullptr, "zip"));
    ASSERT_TRUE(from_folder.create(nullptr, "folder"));
    // A tolerance of 0 means the two renders must match pixel for pixel.
    EXPECT_EQ(image_difference(*from_zip.render(), *from_folder.render(), 0), 0.0);
    EXPECT_EQ(zip_skin_source("not a zip"), nullptr);
}

TEST(skin_sources, a_folder_finds_names_that_differ_in_case_only) {
    char pattern[] = "/tmp/veltra_skin_case_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the created folder.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    std::filesystem::create_directories(root + "/RES/Common");
    std::ofstream(root + "/RES/Common/Icon.png") << "png";
    auto folder = folder_skin_source(root);
    // Every path component matches regardless of case, and backslashes work as separators.
    EXPECT_EQ(folder->read("res\\common\\icon.png"), std::optional<std::string>("png"));
    EXPECT_EQ(folder->read("RES/Common/Icon.png"), std::optional<std::string>("png"));
    EXPECT_FALSE(folder->read("res/common/other.png").has_value());
    // A climbing name is refused even though the file it points to exists.
    EXPECT_FALSE(folder->read("../RES/Common/Icon.png").has_value());
    std::filesystem::remove_all(root);
}

TEST(text_measure, measures_single_lines_per_font) {
    sample_window w("SampleLogin.xml");
    ASSERT_TRUE(w.create(nullptr, "m"));
    // The first argument is a font index from the skin; the larger font must measure wider, and an
    // empty string measures zero wide.
    auto small = w.measure_text(2, "正在建立下载任务，请稍等...");
    auto big = w.measure_text(3, "正在建立下载任务，请稍等...");
    EXPECT_GT(small.width, 100);
    EXPECT_GT(big.width, small.width);
    EXPECT_GE(small.height, 12);
    EXPECT_EQ(w.measure_text(0, "").width, 0);
}
