// The user's storage: account data, listings with paging and sorting, search,
// the private area and every change of items.
#include "service_impl.h"

#include <algorithm>

namespace local_service {

namespace {

// Deepest folder level allowed. mkdir checks the parent's depth plus one against it, and move and
// copy check the target's depth plus one plus the height of the moved subtree.
constexpr int max_depth = 20;
// Upper bound on page size enforced by read_paging, so one listing returns at most this many
// items.
constexpr int64_t max_limit = 1000;

reply bad(const std::string& why) {
    return reply::fail(code::bad_pairs, why);
}
reply gone() {
    return reply::fail(code::not_found, "文件（夹）不存在");
}

// Rejects empty names, the two dot names, names over 1024 bytes and any name containing a slash,
// backslash or NUL byte, so a name always stays a single path segment.
bool valid_name(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 1024) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

// Splits a comma list and drops empty pieces. For example, "a,,b," gives ["a","b"], and an empty
// string gives an empty vector. The loop runs while start <= size so that the last piece after the
// final comma is still read.
std::vector<std::string> split_ids(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Folds only ASCII A to Z. Other bytes, including UTF-8 sequences, pass through unchanged, so
// search is case-insensitive for ASCII letters only.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Defaults are kept when the caller omits page or limit, as long as read_int accepts the absent
// value.
struct paging {
    int64_t page = 1;
    int64_t limit = 50;
};

// On failure it fills error and returns false, and the caller returns that error unchanged. page
// and limit are required to parse; desc and model are checked only when present. desc must be
// exactly "0" or "1". model is only validated as a number and is not used afterwards.
bool read_paging(const call& c, paging& p, reply& error) {
    if (!read_int(c, "page", p.page) || !read_int(c, "limit", p.limit)) {
        error = bad("page and limit must be decimal numbers");
        return false;
    }
    // The sort direction and model travel as decimal numbers whenever they are sent.
    int64_t number = 0;
    for (const char* key : {"desc", "model"}) {
        if (c.has(key) && !read_int(c, key, number)) {
            error = bad(std::string(key) + " must be a decimal number");
            return false;
        }
    }
    if (c.has("desc") && c.get("desc") != "0" && c.get("desc") != "1") {
        error = bad("desc must be 0 or 1");
        return false;
    }
    if (p.page < 1 || p.limit < 1 || p.limit > max_limit) {
        error = bad("page must be 1 or more and limit between 1 and 1000");
        return false;
    }
    return true;
}

// Folders first, then by the requested key; ties by id so pages never overlap.
void sort_items(std::vector<item*>& items, const std::string& order, bool desc,
                bool by_recycle_time = false) {
    // Unknown or empty order values fall back to update time, or to recycle time for bin listings.
    // For example, order "foo" sorts by update_ms.
    auto key_less = [&](const item* a, const item* b) {
        if (order == "name") return a->name < b->name;
        if (order == "size") return a->size < b->size;
        if (order == "createTime") return a->create_ms < b->create_ms;
        if (by_recycle_time) return a->recycled_ms < b->recycled_ms;
        return a->update_ms < b->update_ms;
    };
    // Folders always come before files whatever desc says. desc only flips the key comparison. For
    // example, with order "name" and desc set, an item named "b" comes before "a" because
    // key_less("a","b") is true and returns desc. Equal keys fall back to ascending id, so the
    // order is total and pages stay stable between calls.
    std::stable_sort(items.begin(), items.end(), [&](const item* a, const item* b) {
        if (a->folder != b->folder) return a->folder;
        if (key_less(a, b)) return !desc;
        if (key_less(b, a)) return desc;
        return a->id < b->id;
    });
}

// The caller must have already sorted items and validated p. The page count is a ceiling division:
// 120 items with limit 50 give 3 pages, and page 3 covers indices 100 to 119. A page past the end
// yields an empty data array with the correct totals.
reply page_reply(call& c, std::vector<item*>& items, const paging& p, bool recycle = false) {
    reply r;
    int64_t total = static_cast<int64_t>(items.size());
    r.data["totalCount"] = static_cast<Json::Int64>(total);
    r.data["totalPageCount"] = static_cast<Json::Int64>((total + p.limit - 1) / p.limit);
    r.data["currentPage"] = static_cast<Json::Int64>(p.page);
    r.data["pageSize"] = static_cast<Json::Int64>(p.limit);
    Json::Value list(Json::arrayValue);
    for (int64_t i = (p.page - 1) * p.limit; i < total && i < p.page * p.limit; ++i) {
        Json::Value one =
            item_json(*items[static_cast<std::size_t>(i)], c.svc.base_url, c.svc.items_carry_md5);
        if (recycle) {
            // Remaining time in the bin is recycle time plus the keep period minus now, clamped at
            // 0 so an item not yet purged never shows a negative value.
            int64_t left =
                items[static_cast<std::size_t>(i)]->recycled_ms + c.svc.m.recycle_keep_ms - c.svc.m.now_ms();
            one["leftMills"] = static_cast<Json::Int64>(std::max<int64_t>(0, left));
        }
        list.append(one);
    }
    r.data["data"] = list;
    return r;
}

// Items of the recycle bin whose time ran out are gone for good.
void purge_recycle(model& m, user& u) {
    // Ids are gathered first and removed in a second loop, so the walk over u.items is finished
    // before remove_subtree runs.
    std::vector<std::string> expired;
    for (auto& [id, it] : u.items)
        if (it.recycled && it.recycled_ms + m.recycle_keep_ms <= m.now_ms()) expired.push_back(id);
    for (const auto& id : expired) m.remove_subtree(u, id);
}

// Resolves the two id lists to live items of the right kind; none is changed
// unless all are found.
bool resolve(call& c, const std::string& file_ids, const std::string& dir_ids, std::vector<item*>& out,
             reply& error, bool recycled = false) {
    model& m = c.svc.m;
    // Files are checked in pass 0 and must not be folders, and dirs in pass 1 must be folders, so
    // an id sent in the wrong list fails. Items with an empty parent_id, such as the root, are
    // refused. With recycled set the item must be in the bin, otherwise it must be live. This
    // function only looks items up. On failure out may hold some items, and every caller returns
    // the error without touching them.
    auto files = split_ids(file_ids);
    auto dirs = split_ids(dir_ids);
    if (files.empty() && dirs.empty()) {
        error = bad("no ids");
        return false;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& id : pass == 0 ? files : dirs) {
            item* it = m.find_item(*c.u, id);
            bool ok = it && it->folder == (pass == 1) && !it->parent_id.empty();
            if (ok) ok = recycled ? it->recycled : m.is_live(*c.u, *it);
            if (!ok) {
                error = gone();
                return false;
            }
            out.push_back(it);
        }
    }
    return true;
}

// Accepts a folder that is_visible allows. Callers use it for listing parents and for targets,
// while the items being acted on go through resolve with is_live.
item* live_folder(call& c, const std::string& id) {
    item* f = c.svc.m.find_item(*c.u, id);
    if (!f || !f->folder || !c.svc.m.is_visible(*c.u, *f)) return nullptr;
    return f;
}

// Counts folder levels below it. A file or an empty folder gives 0, and a folder holding one
// subfolder with a file gives 2. Recursion depth is bounded by how deep the tree is.
int subtree_height(model& m, user& u, const item& it) {
    if (!it.folder) return 0;
    int best = 0;
    for (item* k : m.children(u, it.id)) best = std::max(best, 1 + subtree_height(m, u, *k));
    return best;
}

Json::Value folder_json(const item& it) {
    Json::Value v(Json::objectValue);
    v["dirId"] = it.id;
    v["name"] = it.name;
    v["parentId"] = it.parent_id;
    v["createTime"] = format_time_ms(it.create_ms);
    return v;
}

// Only 11-character values are masked, keeping the first 3 and last 4 characters. For example,
// 13812345678 becomes 138****5678. Any other length is returned unchanged.
std::string mask_phone(const std::string& phone) {
    if (phone.size() != 11) return phone;
    return phone.substr(0, 3) + "****" + phone.substr(7);
}

}  // namespace

// Returns whatever parse_int64 reports for the raw value of key. read_paging relies on this for
// both required and optional keys.
bool read_int(const call& c, const char* key, int64_t& out) {
    return parse_int64(c.get(key), out);
}

std::string media_url(const service_state& svc, const item& it) {
    return svc.base_url + "/media/" + it.media_key + "/" + it.id;
}

// resourceType is 1 for folders and 2 for files. Folders carry dirId; files carry the uid, sid
// and, when with_md5 is set, md5. src is filled only for files whose extension maps to type 1 and
// points at the small size of the media URL; every other item gets an empty string.
Json::Value item_json(const item& it, const std::string& base_url, bool with_md5) {
    Json::Value v(Json::objectValue);
    v["resourceId"] = it.id;
    v["name"] = it.name;
    v["resourceType"] = it.folder ? 1 : 2;
    v["dirType"] = it.dir_type;
    v["hidden"] = it.hidden ? 1 : 0;
    v["collect"] = it.collect ? 1 : 0;
    v["size"] = static_cast<Json::Int64>(it.size);
    v["extName"] = it.folder ? "" : extension_of(it.name);
    v["updateTime"] = format_time_ms(it.update_ms);
    v["createTime"] = format_time_ms(it.create_ms);
    v["parentId"] = it.parent_id;
    if (it.folder) {
        v["dirId"] = it.id;
    } else {
        v["fileUid"] = it.file_uid;
        v["fileSid"] = it.file_sid;
        if (with_md5) v["md5"] = it.md5;
    }
    v["src"] = !it.folder && type_of_extension(extension_of(it.name)) == 1
                   ? base_url + "/media/" + it.media_key + "/" + it.id + "?size=small"
                   : "";
    return v;
}

void add_storage_endpoints(std::vector<endpoint>& out) {
    using K = auth_kind;
    // displayPassport prefers the passport and falls back to the masked phone when the passport is
    // empty. Used bytes are computed by the model on each call rather than stored on the user.
    out.push_back({"POST", "/user/get", K::auth_pairs, {{}}, [](call& c) {
                       model& m = c.svc.m;
                       user& u = *c.u;
                       reply r;
                       r.data["userId"] = static_cast<Json::Int64>(u.user_id);
                       r.data["rootDirId"] = u.root_id;
                       r.data["nickName"] = u.nick_name;
                       r.data["displayPassport"] = u.passport.empty() ? mask_phone(u.phone) : u.passport;
                       r.data["icon"] =
                           c.svc.base_url + "/static/avatar/" + std::to_string(u.user_id) + ".jpg";
                       r.data["privilege"] = u.privilege;
                       r.data["userQuota"] = static_cast<Json::Int64>(u.quota);
                       r.data["userQuotaUsed"] = static_cast<Json::Int64>(m.used_bytes(u));
                       r.data["phoneBind"] = mask_phone(u.phone);
                       return r;
                   }});
    out.push_back({"POST", "/user/hideInfo", K::auth_pairs, {{}}, [](call& c) {
                       reply r;
                       // Reports only whether a second-level password exists, never its value.
                       r.data["hasL2Pwd"] = c.u->l2_password_md5.empty() ? 0 : 1;
                       r.data["hidden"] = c.u->show_hidden ? 1 : 0;
                       return r;
                   }});
    out.push_back({"POST", "/quota/user/get", K::auth_pairs, {{}}, [](call& c) {
                       reply r;
                       r.data["quota"] = static_cast<Json::Int64>(c.u->quota);
                       r.data["quotaUsed"] = static_cast<Json::Int64>(c.svc.m.used_bytes(*c.u));
                       return r;
                   }});

    // One factory serves both the file and folder info endpoints. The folder flag picks the id
    // parameter and requires the item kind to match, so a folder id sent to fileInfo returns not
    // found. Crumbs are built from the item's parent, not the item itself.
    auto info = [](bool folder) {
        return [folder](call& c) {
            model& m = c.svc.m;
            item* it = m.find_item(*c.u, c.get(folder ? "dir_id" : "file_id"));
            if (!it || it->folder != folder || !m.is_visible(*c.u, *it)) return gone();
            reply r;
            r.data = item_json(*it, c.svc.base_url, c.svc.items_carry_md5);
            r.data["createUid"] = static_cast<Json::Int64>(c.u->user_id);
            if (!folder) r.data["type"] = extension_of(it->name);
            r.data["crumbs"] = m.crumbs(*c.u, it->parent_id);
            return r;
        };
    };
    out.push_back({"POST", "/fs/fileInfo", K::auth_pairs, {{"file_id"}}, info(false)});
    out.push_back({"POST", "/fs/dir/info", K::auth_pairs, {{"dir_id"}}, info(true)});

    out.push_back({"POST",
                   "/fs/dir/resources",
                   K::auth_pairs,
                   {{"parent_id", "page", "limit", "order", "desc", "model"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       paging p;
                       reply error;
                       // Paging is validated before the folder lookup, so a bad page returns a
                       // parameter error even when the folder is also missing.
                       if (!read_paging(c, p, error)) return error;
                       item* folder = live_folder(c, c.get("parent_id"));
                       if (!folder) return gone();
                       std::vector<item*> items;
                       for (item* k : m.children(*c.u, folder->id))
                           if (m.is_visible(*c.u, *k)) items.push_back(k);
                       // Only items passing is_visible are listed. Sorting happens before paging,
                       // so every page comes from the same full ordering.
                       sort_items(items, c.get("order"), c.get("desc") == "1");
                       reply r = page_reply(c, items, p);
                       r.data["crumbs"] = m.crumbs(*c.u, folder->id);
                       return r;
                   }});

    out.push_back({"POST", "/fs/dir/list", K::auth_pairs, {{"parent_id", "page", "limit"}}, [](call& c) {
                       model& m = c.svc.m;
                       paging p;
                       reply error;
                       if (!read_paging(c, p, error)) return error;
                       item* folder = live_folder(c, c.get("parent_id"));
                       if (!folder) return gone();
                       std::vector<item*> items;
                       // Lists subfolders only, in a fixed order of newest creation first. This
                       // endpoint takes no order or desc.
                       for (item* k : m.children(*c.u, folder->id))
                           if (k->folder && m.is_visible(*c.u, *k)) items.push_back(k);
                       sort_items(items, "createTime", true);
                       reply r = page_reply(c, items, p);
                       return r;
                   }});

    out.push_back({"POST",
                   "/fs/resource/type/list",
                   K::auth_pairs,
                   {{"page", "limit", "parent_id", "type", "order", "desc", "model", "snap_begin_time",
                     "snap_end_time"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       paging p;
                       reply error;
                       int64_t type = 0;
                       if (!read_paging(c, p, error)) return error;
                       // type is compared with type_of_extension of each file's name, and folders
                       // are skipped. An empty parent_id searches the whole storage; a non-empty
                       // one must be a visible folder and restricts results to items inside it.
                       // snap_begin_time and snap_end_time are accepted but not read here.
                       if (!read_int(c, "type", type) || type < 0 || type > 6)
                           return bad("type must be 0 to 6");
                       const std::string& within = c.get("parent_id");
                       if (!within.empty() && !live_folder(c, within)) return gone();
                       std::vector<item*> items;
                       for (auto& [id, it] : c.u->items) {
                           if (it.folder || !m.is_visible(*c.u, it)) continue;
                           if (type_of_extension(extension_of(it.name)) != type) continue;
                           if (!within.empty() && !m.is_inside(*c.u, it.id, within)) continue;
                           items.push_back(&it);
                       }
                       sort_items(items, c.get("order"), c.get("desc") == "1");
                       return page_reply(c, items, p);
                   }});

    out.push_back({"POST",
                   "/fs/collect/list",
                   K::auth_pairs,
                   {{"page", "limit", "order", "desc", "model"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       paging p;
                       reply error;
                       if (!read_paging(c, p, error)) return error;
                       std::vector<item*> items;
                       // Folders as well as files can be collected, and both appear here with
                       // folders first.
                       for (auto& [id, it] : c.u->items)
                           if (it.collect && m.is_visible(*c.u, it)) items.push_back(&it);
                       sort_items(items, c.get("order"), c.get("desc") == "1");
                       return page_reply(c, items, p);
                   }});

    out.push_back({"POST", "/fs/recentView/list", K::auth_pairs, {{"page", "limit"}}, [](call& c) {
                       model& m = c.svc.m;
                       paging p;
                       reply error;
                       if (!read_paging(c, p, error)) return error;
                       std::vector<item*> items;
                       // Only files with a nonzero view time are listed. The order is most recent
                       // view first with ties by id, which does not use sort_items, so order and
                       // desc play no part.
                       for (auto& [id, it] : c.u->items)
                           if (it.viewed_ms > 0 && !it.folder && m.is_visible(*c.u, it)) items.push_back(&it);
                       std::stable_sort(items.begin(), items.end(), [](const item* a, const item* b) {
                           if (a->viewed_ms != b->viewed_ms) return a->viewed_ms > b->viewed_ms;
                           return a->id < b->id;
                       });
                       return page_reply(c, items, p);
                   }});

    out.push_back(
        {"POST", "/fs/recycle/list", K::auth_pairs, {{"page", "limit", "order", "desc"}}, [](call& c) {
             model& m = c.svc.m;
             paging p;
             reply error;
             if (!read_paging(c, p, error)) return error;
             // Expired items are purged before listing, so the bin never shows an item whose time
             // has run out. Every recycled item is included regardless of visibility, and the
             // default sort key is recycle time.
             purge_recycle(m, *c.u);
             std::vector<item*> items;
             for (auto& [id, it] : c.u->items)
                 if (it.recycled) items.push_back(&it);
             sort_items(items, c.get("order"), c.get("desc") == "1", true);
             return page_reply(c, items, p, true);
         }});

    out.push_back({"POST",
                   "/fs/search/resources",
                   K::auth_pairs,
                   {{"name", "page", "limit", "order", "desc"}},
                   [](call& c) {
                       model& m = c.svc.m;
                       paging p;
                       reply error;
                       if (!read_paging(c, p, error)) return error;
                       // The needle and each name are lowered the same way, making the match a
                       // case-insensitive substring test over ASCII. The root is skipped because
                       // its parent_id is empty.
                       std::string needle = lower(c.get("name"));
                       if (needle.empty()) return bad("name is empty");
                       std::vector<item*> items;
                       for (auto& [id, it] : c.u->items)
                           if (!it.parent_id.empty() && lower(it.name).find(needle) != std::string::npos &&
                               m.is_visible(*c.u, it))
                               items.push_back(&it);
                       sort_items(items, c.get("order"), c.get("desc") == "1");
                       return page_reply(c, items, p);
                   }});

    out.push_back({"POST", "/user/fileHide", K::auth_pairs, {{"l2_pwd", "hidden"}}, [](call& c) {
                       int64_t hidden = 0;
                       // Turning hidden items on needs a set second-level password, and l2_pwd
                       // must equal the stored MD5 value exactly, so the client sends the hash.
                       // Turning them off needs no password.
                       if (!read_int(c, "hidden", hidden) || (hidden != 0 && hidden != 1))
                           return bad("hidden must be 0 or 1");
                       if (hidden == 1) {
                           if (c.u->l2_password_md5.empty())
                               return reply::fail(code::no_l2_password, "未设置二级密码");
                           if (c.get("l2_pwd") != c.u->l2_password_md5)
                               return reply::fail(code::bad_l2_password, "二级密码错误");
                       }
                       c.u->show_hidden = hidden == 1;
                       reply r;
                       r.data["hidden"] = static_cast<int>(hidden);
                       return r;
                   }});

    // Moves items to the bin by flagging them with one shared timestamp. Their children keep their
    // own flags unchanged. If any id fails to resolve, nothing is flagged.
    out.push_back({"POST", "/fs/resource/delete", K::auth_pairs, {{"file_ids", "dir_ids"}}, [](call& c) {
                       std::vector<item*> items;
                       reply error;
                       if (!resolve(c, c.get("file_ids"), c.get("dir_ids"), items, error)) return error;
                       int64_t now = c.svc.m.now_ms();
                       for (item* it : items) {
                           it->recycled = true;
                           it->recycled_ms = now;
                       }
                       return reply{};
                   }});

    out.push_back(
        {"POST", "/fs/mkdir", K::auth_pairs, {{"parent_id", "name", "?conflictCheck"}}, [](call& c) {
             model& m = c.svc.m;
             // conflictCheck may be absent or "true". When it is present and a folder with that
             // name exists, the reply fails and carries the existing folder. Without it,
             // unique_name picks a free name and a new folder is made.
             if (c.has("conflictCheck") && c.get("conflictCheck") != "true")
                 return bad("conflictCheck can only be true");
             item* parent = live_folder(c, c.get("parent_id"));
             if (!parent) return gone();
             const std::string& name = c.get("name");
             if (!valid_name(name)) return bad("文件夹名称不合法");
             // The new folder sits one level below the parent, so a parent at depth 20 refuses any
             // child.
             if (m.depth(*c.u, *parent) + 1 > max_depth)
                 return reply::fail(code::too_deep, "创建文件夹层级不能超过20");
             // The id is copied into a local string before add_item, so it does not depend on
             // parent staying valid after the model grows.
             std::string parent_id = parent->id;
             if (item* existing = m.child_named(*c.u, parent_id, name, true)) {
                 if (c.has("conflictCheck")) {
                     reply r = reply::fail(code::folder_exists, "文件夹已存在");
                     r.data = folder_json(*existing);
                     return r;
                 }
             }
             item& made = m.add_item(*c.u, parent_id, m.unique_name(*c.u, parent_id, name, ""), true);
             reply r;
             r.data = folder_json(made);
             return r;
         }});

    out.push_back({"POST", "/fs/rename", K::auth_pairs, {{"resource_id", "name", "type"}}, [](call& c) {
                       model& m = c.svc.m;
                       const std::string& type = c.get("type");
                       // "1" means folder and "2" means file, and the type must match the item.
                       // The sibling check is an exact, case-sensitive comparison and includes
                       // siblings in the bin. Renaming to the current name succeeds because the
                       // item itself is skipped.
                       if (type != "1" && type != "2") return bad("type must be 1 or 2");
                       item* it = m.find_item(*c.u, c.get("resource_id"));
                       if (!it || it->folder != (type == "1") || it->parent_id.empty() ||
                           !m.is_live(*c.u, *it))
                           return gone();
                       const std::string& name = c.get("name");
                       if (!valid_name(name)) return bad("名称不合法");
                       for (item* sibling : m.children(*c.u, it->parent_id))
                           if (sibling != it && sibling->name == name)
                               return reply::fail(code::name_exists, "文件名已存在");
                       it->name = name;
                       it->update_ms = m.now_ms();
                       reply r;
                       r.data = item_json(*it, c.svc.base_url, c.svc.items_carry_md5);
                       return r;
                   }});

    // Shared by move and copy. Every item is checked before anything changes: a folder may not go
    // into itself or a descendant, because is_inside(target, item) is true then, and the target
    // depth plus one plus the subtree height must stay within max_depth. One bad item rejects the
    // whole request.
    auto move_or_copy = [](bool copy) {
        return [copy](call& c) {
            model& m = c.svc.m;
            item* target = live_folder(c, c.get("parent_id"));
            if (!target) return gone();
            std::vector<item*> items;
            reply error;
            if (!resolve(c, c.get("file_ids"), c.get("dir_ids"), items, error)) return error;
            std::string target_id = target->id;
            int target_depth = m.depth(*c.u, *target);
            for (item* it : items) {
                if (it->folder && m.is_inside(*c.u, target_id, it->id))
                    return reply::fail(code::bad_target, "不能移动或复制到自身或其子文件夹");
                if (target_depth + 1 + subtree_height(m, *c.u, *it) > max_depth)
                    return reply::fail(code::too_deep, "文件夹层级不能超过20");
            }
            // Work proceeds from copies of the resolved items, and the move branch looks each item
            // up again by id, so nothing relies on the resolved pointers after copy_subtree adds
            // items.
            std::vector<item> sources;
            for (item* it : items) sources.push_back(*it);
            for (const item& source : sources) {
                if (copy) {
                    m.copy_subtree(*c.u, source, target_id);
                } else {
                    item* it = m.find_item(*c.u, source.id);
                    // Moving an item into the folder it already sits in is a no-op that keeps its
                    // name. Otherwise unique_name is given the item's own id before the item is
                    // re-parented.
                    if (it->parent_id == target_id) continue;
                    it->name = m.unique_name(*c.u, target_id, it->name, it->id);
                    it->parent_id = target_id;
                    it->update_ms = m.now_ms();
                }
            }
            return reply{};
        };
    };
    out.push_back(
        {"POST", "/fs/remove", K::auth_pairs, {{"parent_id", "file_ids", "dir_ids"}}, move_or_copy(false)});
    out.push_back(
        {"POST", "/fs/copy", K::auth_pairs, {{"parent_id", "file_ids", "dir_ids"}}, move_or_copy(true)});

    out.push_back({"POST", "/fs/fileHide", K::auth_pairs, {{"file_ids", "dir_ids", "hidden"}}, [](call& c) {
                       int64_t hidden = 0;
                       if (!read_int(c, "hidden", hidden) || (hidden != 0 && hidden != 1))
                           return bad("hidden must be 0 or 1");
                       std::vector<item*> items;
                       reply error;
                       if (!resolve(c, c.get("file_ids"), c.get("dir_ids"), items, error)) return error;
                       // The hidden flag is set on the resolved items only, not on their contents.
                       for (item* it : items) it->hidden = hidden == 1;
                       return reply{};
                   }});

    // One factory serves both add and cancel. All ids must resolve to live items before any flag
    // changes.
    auto collect = [](bool on) {
        return [on](call& c) {
            std::vector<item*> items;
            reply error;
            if (!resolve(c, c.get("file_ids"), c.get("dir_ids"), items, error)) return error;
            for (item* it : items) it->collect = on;
            return reply{};
        };
    };
    out.push_back({"POST", "/fs/collect/add", K::auth_pairs, {{"file_ids", "dir_ids"}}, collect(true)});
    out.push_back({"POST", "/fs/collect/cancel", K::auth_pairs, {{"file_ids", "dir_ids"}}, collect(false)});

    out.push_back({"POST", "/fs/recentView/cancel", K::auth_pairs, {{"file_ids"}}, [](call& c) {
                       auto ids = split_ids(c.get("file_ids"));
                       if (ids.empty()) return bad("no ids");
                       // The history view lists folders' ids among files too, so any kind is accepted.
                       for (const auto& id : ids)
                           if (!c.svc.m.find_item(*c.u, id)) return gone();
                       // The second pass runs only after every id was found, so one unknown id
                       // leaves all view times unchanged.
                       for (const auto& id : ids) c.svc.m.find_item(*c.u, id)->viewed_ms = 0;
                       return reply{};
                   }});
    out.push_back({"POST", "/fs/recentView/cancelAll", K::auth_pairs, {{}}, [](call& c) {
                       // Clears the view time on every item, including items in the bin, so none
                       // of them shows up in the recent list afterwards.
                       for (auto& [id, it] : c.u->items) it.viewed_ms = 0;
                       return reply{};
                   }});

    out.push_back({"POST", "/fs/recycle/delete", K::auth_pairs, {{"file_ids", "dir_ids"}}, [](call& c) {
                       // The purge comes first, so an id whose time already ran out is reported as
                       // not found instead of being removed twice. Ids are copied out of the
                       // resolved pointers before any removal.
                       purge_recycle(c.svc.m, *c.u);
                       std::vector<item*> items;
                       reply error;
                       if (!resolve(c, c.get("file_ids"), c.get("dir_ids"), items, error, true)) return error;
                       std::vector<std::string> ids;
                       for (item* it : items) ids.push_back(it->id);
                       for (const auto& id : ids) c.svc.m.remove_subtree(*c.u, id);
                       return reply{};
                   }});
    out.push_back({"POST", "/fs/recycle/clean", K::auth_pairs, {{}}, [](call& c) {
                       // Empties the whole bin without checking expiry or taking ids.
                       std::vector<std::string> ids;
                       for (auto& [id, it] : c.u->items)
                           if (it.recycled) ids.push_back(id);
                       for (const auto& id : ids) c.svc.m.remove_subtree(*c.u, id);
                       return reply{};
                   }});
    out.push_back(
        {"POST", "/fs/recycle/restore", K::auth_pairs, {{"parent_id", "resource_ids"}}, [](call& c) {
             model& m = c.svc.m;
             purge_recycle(m, *c.u);
             auto ids = split_ids(c.get("resource_ids"));
             // An empty parent_id means each item returns to where it was. A non-empty one must be
             // a visible folder, or the request fails before any item changes. Every id must be in
             // the bin.
             if (ids.empty()) return bad("no ids");
             const std::string& target_text = c.get("parent_id");
             item* target = target_text.empty() ? nullptr : live_folder(c, target_text);
             if (!target_text.empty() && !target) return gone();
             std::vector<item*> items;
             for (const auto& id : ids) {
                 item* it = m.find_item(*c.u, id);
                 if (!it || !it->recycled) return gone();
                 items.push_back(it);
             }
             for (item* it : items) {
                 // Without a target an item goes back where it was, or to the
                 // root when that folder is gone too.
                 std::string dest = target ? target->id : it->parent_id;
                 item* d = m.find_item(*c.u, dest);
                 // A destination that is missing, not a folder or not live falls back to the root.
                 // For example, an item whose old parent is also in the bin goes to the root.
                 if (!d || !d->folder || !m.is_live(*c.u, *d)) dest = c.u->root_id;
                 it->recycled = false;
                 // The name is made unique within the destination, excluding the item's own id, so
                 // a restore never creates a duplicate sibling name. recycled_ms is left as it
                 // was.
                 it->name = m.unique_name(*c.u, dest, it->name, it->id);
                 it->parent_id = dest;
             }
             return reply{};
         }});
}

}  // namespace local_service
