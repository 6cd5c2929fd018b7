/*
 * Builds a control tree from skin XML read through a skin_source. build_skin parses the top file,
 * reads window settings when the root is <Window>, and passes the root's children to add_children.
 * add_children sorts each child element into one of three cases: a resource that read_resource
 * stores in the skin_context, an <Include> that include_file loads from the same source, or a
 * control that build_control creates and recurses into when it is a container. A depth counter
 * passes through every call so that nested includes stop at max_include_depth.
 */
#include "skin_builder.h"

#include <pugixml.hpp>

#include "uikit/container.h"

namespace uikit {

namespace {

// include_file drops any <Include> met at depth 8 or more, so a file that includes itself,
// directly or through others, ends instead of recursing forever.
constexpr int max_include_depth = 8;

void add_children(const skin_source& source, pugi::xml_node node, container* parent, skin_context& ctx,
                  int depth);

std::unique_ptr<control> build_control(const skin_source& source, pugi::xml_node node, skin_context& ctx,
                                       int depth) {
    std::string_view kind = node.name();
    std::unique_ptr<control> c;
    // The custom factory is asked first, so an application can replace a built-in kind; a kind
    // neither factory knows gives nullptr, and the caller skips the element and its whole subtree.
    if (ctx.custom) c = ctx.custom(kind);
    if (!c) c = create_control(kind);
    if (!c) return nullptr;
    // Kind defaults are applied before the element's own attributes, so for any attribute set in
    // both places the element's value wins.
    if (ctx.defaults) {
        auto it = ctx.defaults->find(kind);
        if (it != ctx.defaults->end()) c->apply_attribute_list(it->second);
    }
    for (auto attr : node.attributes()) c->set_attribute(attr.name(), attr.value());
    // Only containers take children; child elements under any other control are ignored.
    if (auto* box = dynamic_cast<container*>(c.get())) add_children(source, node, box, ctx, depth);
    return c;
}

// Reads <Font>, <Default> and <Image> elements; true when the node was one of them.
bool read_resource(pugi::xml_node node, skin_context& ctx) {
    std::string_view n = node.name();
    if (n == "Font") {
        font_info f;
        f.face = node.attribute("name").as_string("微软雅黑");
        f.size = node.attribute("size").as_int(12);
        f.bold = parse_bool(node.attribute("bold").as_string());
        f.underline = parse_bool(node.attribute("underline").as_string());
        f.italic = parse_bool(node.attribute("italic").as_string());
        // An absent id reads as -1, and the loop then picks the lowest unused id; with 0 and 1
        // taken, the font gets 2.
        int id = node.attribute("id").as_int(-1);
        if (ctx.fonts) {
            if (id < 0) {
                id = 0;
                while (ctx.fonts->has(id)) ++id;
            }
            ctx.fonts->add(id, f, parse_bool(node.attribute("default").as_string()));
        }
        return true;
    }
    if (n == "Default") {
        // A later <Default> for the same kind name overwrites the earlier one.
        if (ctx.defaults)
            (*ctx.defaults)[node.attribute("name").as_string()] = node.attribute("value").as_string();
        return true;
    }
    // <Image> is consumed without effect here, so it is never built as a control kind.
    return n == "Image";
}

void include_file(const skin_source& source, pugi::xml_node node, container* parent, skin_context& ctx,
                  int depth) {
    if (depth >= max_include_depth) return;
    std::string file = node.attribute("source").as_string();
    // A count below 1 is raised to 1, and the included content is built count times; count="3"
    // adds three copies of each control, and resources are read three times too, so a <Font>
    // without an id is added under three successive ids.
    int count = std::max(1, node.attribute("count").as_int(1));
    // The included name resolves through the same source as the including file; a file that cannot
    // be read or parsed is skipped without error.
    auto bytes = source.read(file);
    if (!bytes) return;
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes->data(), bytes->size())) return;
    for (int i = 0; i < count; ++i)
        for (auto child : doc.children()) {
            // A top-level <Window> in the included file is unwrapped, so its children join the
            // parent directly.
            if (std::string_view(child.name()) == "Window") {
                add_children(source, child, parent, ctx, depth + 1);
            } else if (!read_resource(child, ctx)) {
                if (auto c = build_control(source, child, ctx, depth + 1)) parent->add(std::move(c));
            }
        }
}

void add_children(const skin_source& source, pugi::xml_node node, container* parent, skin_context& ctx,
                  int depth) {
    for (auto child : node.children()) {
        // Text, comments and other non-element nodes are skipped.
        if (child.type() != pugi::node_element) continue;
        if (read_resource(child, ctx)) continue;
        if (std::string_view(child.name()) == "Include") {
            // The depth passes through unchanged here; include_file adds one for the content it
            // loads.
            include_file(source, child, parent, ctx, depth);
            continue;
        }
        if (auto c = build_control(source, child, ctx, depth)) parent->add(std::move(c));
    }
}

}  // namespace

std::optional<built_skin> build_skin(const skin_source& source, std::string_view file, skin_context& ctx) {
    auto bytes = source.read(file);
    if (!bytes) return std::nullopt;
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes->data(), bytes->size())) return std::nullopt;
    built_skin out;
    pugi::xml_node top = doc.document_element();
    if (std::string_view(top.name()) == "Window") {
        out.has_window = true;
        auto& info = out.info;
        // The helpers parse each window attribute; an absent size defaults to "0,0" and an absent
        // alpha to 255.
        info.initial_size = parse_size(top.attribute("size").as_string("0,0"));
        info.caption = parse_rect(top.attribute("caption").as_string());
        info.round_corner = parse_size(top.attribute("roundcorner").as_string());
        info.size_box = parse_rect(top.attribute("sizebox").as_string());
        info.min_info = parse_size(top.attribute("mininfo").as_string());
        info.max_info = parse_size(top.attribute("maxinfo").as_string());
        info.bk_color = parse_color(top.attribute("bkcolor").as_string());
        info.transparent = parse_bool(top.attribute("bktrans").as_string());
        info.alpha = top.attribute("alpha").as_int(255);
        // The first control under <Window> is the root; resources may come before and after it.
        auto holder = std::make_unique<container>();
        add_children(source, top, holder.get(), ctx, 0);
        // A single control is taken out of the holder and becomes the root itself, several
        // controls keep the holder as the root, and none gives an empty container, so on this path
        // root is never null.
        if (holder->count() == 1)
            out.root = holder->take(holder->item_at(0));
        else if (holder->count() > 1)
            out.root = std::move(holder);
        else
            out.root = std::make_unique<container>();
    } else {
        // Without <Window>, the top element must itself be a known control kind, or the build
        // fails.
        out.root = build_control(source, top, ctx, 0);
        if (!out.root) return std::nullopt;
    }
    return out;
}

}  // namespace uikit
