// The upload protocol (initialise, blocks, completion, instant upload) and the
// download addresses, compared byte for byte with what the service stores.
#include "service_client.h"
#include "test_seed.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace service_test {
namespace {

class transfer : public ::testing::TestWithParam<bool> {
protected:
    // Each test starts from the seed again and logs in as user 501. The root folder id from
    // /user/get is the default parent of every upload below.
    void SetUp() override {
        c.reseed(test_seed);
        s = c.login("alice", "alice-pass");
        ASSERT_FALSE(s.token.empty());
        root = c.call(s, "/user/get", {})["data"]["rootDirId"].asString();
    }

    // Starts a small upload. The full MD5 goes both as hash and as sampleMd5, so the service knows
    // the content before any block arrives and can answer with an instant upload. An empty parent
    // means the root folder.
    Json::Value pre_small(const std::string& name, const std::string& bytes, const std::string& parent = "") {
        return c.call(s, "/cfi/fs/upload/v2/initialize",
                      {{"parent_id", parent.empty() ? root : parent},
                       {"name", name},
                       {"size", std::to_string(bytes.size())},
                       {"hash", md5(bytes)},
                       {"sampleMd5", md5(bytes)},
                       {"model", "0"}});
    }
    // Starts a large upload without any hash. The hash arrives later, through /initialize/upt or
    // in a block's hash header.
    Json::Value pre_large(const std::string& name, int64_t size) {
        return c.call(s, "/fs/upload/initialize/init",
                      {{"parent_id", root}, {"name", name}, {"size", std::to_string(size)}, {"model", "0"}});
    }
    // One block as the upload task sends it.
    Json::Value block(const Json::Value& ticket, int64_t offset, const std::string& bytes,
                      const std::string& hash = "") {
        // Each ticket field the service issued goes back as a header, and offset and len place the
        // block within the file.
        httplib::Headers h{
            {"appId", ticket["appId"].asString()}, {"userId", std::to_string(ticket["userId"].asInt64())},
            {"offset", std::to_string(offset)},    {"len", std::to_string(bytes.size())},
            {"token", ticket["token"].asString()}, {"serialNumber", ticket["serialNumber"].asString()}};
        if (!hash.empty()) h.emplace("hash", hash);
        std::string url = ticket["uploadUrl"].asString();
        std::string path = url.substr(url.find('/', 8));
        auto r = c.connect()->Post(path.c_str(), h, bytes, "application/octet-stream");
        Json::Value v;
        // No answer, or a status other than 200, leaves v null. The callers' reads of errCode or
        // offset then come out as 0, and the finished flag as empty.
        if (r && r->status == 200) {
            Json::CharReaderBuilder b;
            std::istringstream in(r->body);
            std::string e;
            Json::parseFromStream(b, in, &v, &e);
        }
        return v;
    }
    // The flag is the finishedFlag of the last block. The other fields come back from the ticket,
    // and hash and size must describe the bytes that were sent.
    Json::Value complete(const Json::Value& ticket, const std::string& bytes, const std::string& flag) {
        return c.call(s, "/cfi/fs/upload/v2/complete",
                      {{"parent_id", ticket["parentId"].asString()},
                       {"name", ticket["name"].asString()},
                       {"file_uid", ticket["fileUid"].asString()},
                       {"file_sid", ticket["fileSid"].asString()},
                       {"hash", md5(bytes)},
                       {"sampleMd5", md5(bytes)},
                       {"size", std::to_string(bytes.size())},
                       {"server_code", flag}});
    }
    // Reads back what the service holds under that name through the control endpoint. When the
    // item is not found or no answer comes, a marker text is returned instead, so a comparison
    // with real content fails visibly.
    std::string stored(const std::string& name) {
        Json::Value it = c.find("alice", name);
        if (it.isNull()) return "<missing>";
        auto r =
            c.connect()->Get(("/__control/content?passport=alice&id=" + it["resourceId"].asString()).c_str());
        return r ? r->body : "<error>";
    }

    // The parameter picks the store: true is the service that keeps files on disk, false the one
    // that keeps them in memory. svc is declared before c because c is built from it and members
    // are initialised in declaration order.
    local_service::service& svc = GetParam() ? shared_disk_service() : shared_service();
    client c{svc};
    session s;
    std::string root;
};

// Builds deterministic binary bytes: i=0 gives 7, i=1 gives 138, i=2 gives 269 % 251 = 18. Because
// 131 and 251 share no factor, the values cycle every 251 bytes. The block starts used here (0,
// 4000, 8000) fall at different points of the cycle: 0, 235 and 219.
std::string pattern(std::size_t n) {
    std::string out(n, '\0');
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131 + 7) % 251);
    return out;
}

TEST_P(transfer, small_upload_in_blocks_with_resume_from_the_offset_returned) {
    std::string bytes = pattern(10000);
    Json::Value pre = pre_small("new 文件.bin", bytes);
    ASSERT_EQ(pre["code"].asString(), "10200") << string_of(pre);
    const Json::Value& t = pre["data"];
    for (const char* key :
         {"parentId", "token", "appId", "serialNumber", "name", "fileUid", "fileSid", "uploadUrl"})
        EXPECT_FALSE(t[key].asString().empty()) << key;
    EXPECT_EQ(t["userId"].asInt64(), 501);

    // A well-formed hash of other content names another file: refused, nothing placed.
    Json::Value r = block(t, 0, bytes.substr(0, 4000), md5("other content"));
    EXPECT_EQ(r["errCode"].asInt(), 1400);
    // The same first 4000 bytes with the right hash are accepted, and offset reports how far the
    // file now reaches.
    r = block(t, 0, bytes.substr(0, 4000), md5(bytes));
    EXPECT_EQ(r["errCode"].asInt(), 0);
    EXPECT_EQ(r["offset"].asInt64(), 4000);
    EXPECT_EQ(r["finished"].asInt(), 0);
    // A block past what arrived is not placed; the answer says where to go on.
    r = block(t, 8000, bytes.substr(8000));
    EXPECT_EQ(r["errCode"].asInt(), 0);
    EXPECT_EQ(r["offset"].asInt64(), 4000);
    // Resuming from the returned offset sends the remaining 6000 bytes, which reaches the declared
    // 10000.
    r = block(t, r["offset"].asInt64(), bytes.substr(4000));
    EXPECT_EQ(r["offset"].asInt64(), 10000);
    EXPECT_EQ(r["finished"].asInt(), 1);
    std::string flag = r["finishedFlag"].asString();
    ASSERT_FALSE(flag.empty());

    // A completion must carry the flag of the finished upload. Any other text is refused without
    // creating the file, so the next call with the real flag still succeeds.
    EXPECT_EQ(complete(t, bytes, "wrong")["code"].asString(), "30011");
    EXPECT_EQ(complete(t, bytes, flag)["code"].asString(), "10200");
    EXPECT_EQ(stored("new 文件.bin"), bytes);
    // The on-disk store names a file by the MD5 of its content, so the path is files/<md5> and its
    // size is the 10000 bytes sent.
    if (GetParam()) {
        EXPECT_EQ(std::filesystem::file_size(svc.data_dir() + "/files/" + md5(bytes)), bytes.size());
    }
    // The same content again is an instant upload.
    Json::Value again = pre_small("copy.bin", bytes);
    EXPECT_EQ(again["code"].asString(), "30010");
    EXPECT_EQ(stored("copy.bin"), bytes);
}

TEST_P(transfer, large_upload_learns_its_hash_late_and_can_finish_instantly) {
    std::string known = "alpha";  // a.txt of the seed
    // Only the size is declared here. The ticket's fileSid and fileUid tie the later
    // /initialize/upt call to this upload.
    Json::Value pre = pre_large("big.bin", static_cast<int64_t>(known.size()));
    ASSERT_EQ(pre["code"].asString(), "10200");
    const Json::Value& t = pre["data"];
    auto upt = [&](const std::string& bytes) {
        return c.call(s, "/cfi/fs/upload/v2/initialize/upt",
                      {{"parent_id", root},
                       {"name", "big.bin"},
                       {"size", std::to_string(bytes.size())},
                       {"file_sid", t["fileSid"].asString()},
                       {"file_uid", t["fileUid"].asString()},
                       {"hash", md5(bytes)},
                       {"sampleMd5", md5(bytes)},
                       {"model", "0"}});
    };
    // upt hands over the hash late. Its MD5 matches a.txt, so the file is placed at once.
    EXPECT_EQ(upt(known)["code"].asString(), "30010");
    EXPECT_EQ(stored("big.bin"), known);

    // Unknown content: the instant upload says go on, the blocks carry the hash.
    std::string bytes = pattern(3000);
    Json::Value second = pre_large("big2.bin", 3000);
    const Json::Value& t2 = second["data"];
    // Here upt answers with the success code, which means blocks must follow.
    EXPECT_EQ(c.call(s, "/cfi/fs/upload/v2/initialize/upt",
                     {{"parent_id", root},
                      {"name", "big2.bin"},
                      {"size", "3000"},
                      {"file_sid", t2["fileSid"].asString()},
                      {"file_uid", t2["fileUid"].asString()},
                      {"hash", md5(bytes)},
                      {"sampleMd5", md5(bytes)},
                      {"model", "0"}})["code"]
                  .asString(),
              "10200");
    // A single block carries all 3000 bytes and the hash that the large initialisation lacked.
    Json::Value r = block(t2, 0, bytes, md5(bytes));
    ASSERT_EQ(r["finished"].asInt(), 1);
    EXPECT_EQ(complete(t2, bytes, r["finishedFlag"].asString())["code"].asString(), "10200");
    EXPECT_EQ(stored("big2.bin"), bytes);
}

TEST_P(transfer, blocks_are_refused_as_the_upload_task_expects) {
    std::string bytes = pattern(500);
    Json::Value t = pre_small("x.bin", bytes)["data"];

    // Content that does not match the declared MD5 is not kept.
    std::string wrong = bytes;
    // Flipping the lowest bit of byte 10 keeps the length but changes the MD5, which then no
    // longer matches the hash declared at initialisation.
    wrong[10] ^= 1;
    EXPECT_EQ(block(t, 0, wrong)["errCode"].asInt(), 1600);
    // The control list holds the uploads made since the reseed. This upload is the first, and the
    // refused block added nothing to it.
    EXPECT_EQ(c.control_get("uploads")["uploads"][0]["received"].asInt(), 0);

    // A token the service never issued is refused as unknown, while an expired ticket gets a
    // different error below.
    Json::Value unknown = t;
    unknown["token"] = "feedbeef";
    EXPECT_EQ(block(unknown, 0, bytes)["errCode"].asInt(), 1310);
    // Expiring all uploads makes the original, valid ticket unusable.
    c.control("uploads/expire", Json::Value(Json::objectValue));
    EXPECT_EQ(block(t, 0, bytes)["errCode"].asInt(), 1004);

    // A fresh ticket works; deleting the target folder ends the upload.
    std::string docs = c.find("alice", "Docs")["resourceId"].asString();
    Json::Value t2 = pre_small("y.bin", bytes, docs)["data"];
    // The first 100 bytes land in the new ticket, which targets Docs.
    EXPECT_EQ(block(t2, 0, bytes.substr(0, 100))["offset"].asInt64(), 100);
    ASSERT_EQ(c.call(s, "/fs/resource/delete", {{"file_ids", ""}, {"dir_ids", docs}})["code"].asString(),
              "10200");
    // With Docs deleted, the rest of the upload has no parent folder and is refused.
    EXPECT_EQ(block(t2, 100, bytes.substr(100))["errCode"].asInt(), 1500);

    // Limits of the membership and a bad hash text.
    EXPECT_EQ(pre_large("huge.bin", 200LL * 1024 * 1024)["code"].asString(), "30013");
    // A hash not in the 32-character MD5 form is refused as a bad parameter, as is a name
    // containing a slash below.
    EXPECT_EQ(c.call(s, "/cfi/fs/upload/v2/initialize",
                     {{"parent_id", root},
                      {"name", "z"},
                      {"size", "1"},
                      {"hash", "ABC"},
                      {"sampleMd5", "ABC"},
                      {"model", "0"}})["code"]
                  .asString(),
              "10004");
    EXPECT_EQ(pre_small("bad/name", bytes)["code"].asString(), "10004");
}

TEST_P(transfer, empty_file_finishes_with_one_empty_block) {
    Json::Value pre = pre_small("empty.txt", "");
    ASSERT_EQ(pre["code"].asString(), "10200");
    // Even a zero-length file needs one block, with len 0 at offset 0, to receive the finishedFlag
    // that completion requires.
    Json::Value r = block(pre["data"], 0, "");
    ASSERT_EQ(r["finished"].asInt(), 1);
    EXPECT_EQ(complete(pre["data"], "", r["finishedFlag"].asString())["code"].asString(), "10200");
    EXPECT_EQ(stored("empty.txt"), "");
}

TEST_P(transfer, download_addresses_serve_ranges) {
    std::string id = c.find("alice", "movie.mp4")["resourceId"].asString();
    Json::Value r = c.call(s, "/fs/download/file/url", {{"file_ids", id}, {"dir_ids", ""}});
    ASSERT_EQ(r["code"].asString(), "10200");
    std::string url = r["data"]["url"].asString();
    // rfind from position 0 only matches at the start, so this checks that the address begins with
    // the loopback host followed by a port.
    ASSERT_EQ(url.rfind("https://127.0.0.1:", 0), 0u);
    std::string path = url.substr(url.find('/', 8));
    auto whole = c.connect()->Get(path.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    ASSERT_EQ(whole->body.size(), 300000u);
    EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

    // Ranges are inclusive, so 1000-1999 is 1000 bytes, and Content-Range gives the total of
    // 300000.
    auto part = c.connect()->Get(path.c_str(), {{"Range", "bytes=1000-1999"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, whole->body.substr(1000, 1000));
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 1000-1999/300000");
    // An open-ended range runs to the end of the file, so starting at 299990 returns the last 10
    // bytes.
    auto tail = c.connect()->Get(path.c_str(), {{"Range", "bytes=299990-"}});
    EXPECT_EQ(tail->body, whole->body.substr(299990));
    auto head = c.connect()->Head(path.c_str());
    EXPECT_EQ(head->get_header_value("Content-Length"), "300000");

    // An answer a fault drops "after" starts and breaks off halfway.
    Json::Value broken;
    // The fault matches addresses ending in /movie.mp4. With drop and after set, the answer starts
    // and is then cut, here after 150000 of the 300000 bytes.
    broken["path"] = "/movie.mp4";
    broken["suffix"] = true;
    broken["drop"] = true;
    broken["after"] = true;
    ASSERT_TRUE(c.control("faults", broken)["ok"].asBool());
    std::string received;
    // The receiver keeps the bytes that arrived before the cut, and the call reports failure
    // because the body broke off.
    EXPECT_FALSE(c.connect()->Get(path.c_str(), [&](const char* data, size_t length) {
        received.append(data, length);
        return true;
    }));
    EXPECT_EQ(received, whole->body.substr(0, 150000));
    EXPECT_EQ(c.connect()->Get(path.c_str())->body, whole->body) << "the next answer is whole";

    // An id that names no file gets an error code instead of an address.
    EXPECT_EQ(
        c.call(s, "/fs/download/file/url", {{"file_ids", "12345678"}, {"dir_ids", ""}})["code"].asString(),
        "30603");
    Json::Value v;
    // Advancing the service clock by 7 hours (25200000 ms) takes the address past its validity.
    // The clock is reset afterwards.
    v["advance_ms"] = Json::Int64(7LL * 3600 * 1000);
    c.control("clock", v);
    EXPECT_EQ(c.connect()->Get(path.c_str())->status, 404) << "download addresses expire";
    v = Json::Value();
    v["reset"] = true;
    c.control("clock", v);
}

// A declared large file is made up by range as it is read: beyond the 256 MiB a
// seeded file may hold, and the same bytes however the ranges cut it.
TEST_P(transfer, generated_files_serve_any_size_by_range) {
    // 300 MiB is 314572800 bytes, more than a held seed file may hold.
    const int64_t large = 300LL * 1024 * 1024;
    Json::Value held_file;
    held_file["name"] = "held.bin";
    held_file["bytes"] = Json::Int64(large);
    Json::Value held;
    // This seed has one user holding a file declared by bytes, posted straight to the control seed
    // call, which reports ok false for the oversized file.
    held["users"][0]["user_id"] = 901;
    held["users"][0]["passport"] = "gen";
    held["users"][0]["password"] = "gen-pass";
    held["users"][0]["tree"].append(held_file);
    EXPECT_FALSE(c.control("seed", held)["ok"].asBool()) << "seeded files that are held stay within 256 MiB";
    // A generated_bytes file is not held, so the same size seeds fine and its content is made up
    // as it is read.
    c.reseed(R"({"users":[{"user_id":901,"passport":"gen","password":"gen-pass","tree":[)"
             R"({"name":"small.bin","generated_bytes":100000},)"
             R"({"name":"large.bin","generated_bytes":)" +
             std::to_string(large) + "}]}]}");
    s = c.login("gen", "gen-pass");
    // Returns the path of a file's download address together with the answer's data, whose size
    // and md5 describe the file.
    auto address = [&](const std::string& name) {
        Json::Value r = c.call(s, "/fs/download/file/url",
                               {{"file_ids", c.find("gen", name)["resourceId"].asString()}, {"dir_ids", ""}});
        std::string url = r["data"]["url"].asString();
        return std::make_pair(url.substr(url.find('/', 8)), r["data"]);
    };

    auto [small_path, small] = address("small.bin");
    auto whole = c.connect()->Get(small_path.c_str());
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->body.size(), 100000u);
    // The md5 carried by the address answer is the MD5 of the bytes actually served.
    EXPECT_EQ(md5(whole->body), small["md5"].asString());
    EXPECT_EQ(c.connect()
                  ->Get(("/__control/content?passport=gen&id=" +
                         c.find("gen", "small.bin")["resourceId"].asString())
                            .c_str())
                  ->body,
              whole->body);
    auto part = c.connect()->Get(small_path.c_str(), {{"Range", "bytes=1003-50010"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    // 1003-50010 inclusive is 50010 - 1003 + 1 = 49008 bytes.
    EXPECT_EQ(part->body, whole->body.substr(1003, 49008));

    auto [large_path, large_data] = address("large.bin");
    EXPECT_EQ(large_data["size"].asInt64(), large);
    EXPECT_EQ(large_data["md5"].asString().size(), 32u);
    // at is 209715205, an offset deep inside the file and not on a round boundary.
    const int64_t at = 200LL * 1024 * 1024 + 5;
    auto range = [&](int64_t from, int64_t to) {
        auto r = c.connect()->Get(large_path.c_str(),
                                  {{"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to)}});
        return r && r->status == 206 ? r->body : std::string("<error>");
    };
    // at-3 to at+2000 inclusive is 2004 bytes. A range starting 3 bytes later must give the same
    // 1000 bytes, so the content depends only on the offset.
    const std::string wide = range(at - 3, at + 2000);
    ASSERT_EQ(wide.size(), 2004u);
    EXPECT_EQ(range(at, at + 999), wide.substr(3, 1000));
    // The last 800 bytes, from large-800 to large-1, reach the very end of the file.
    EXPECT_EQ(range(large - 800, large - 1).size(), 800u);
}

// An empty file is an answer that ends: a reader that waits for the end of a
// body of unknown length waits for good. Each way a file can be empty, asked
// for whole, by range and by HEAD.
TEST_P(transfer, empty_files_are_served_as_empty_bodies_that_end) {
    // An entry can be empty in three ways: empty text, a declared size of 0, or a generated size
    // of 0.
    c.reseed(R"({"users":[{"user_id":901,"passport":"gen","password":"gen-pass","tree":[)"
             R"({"name":"text.txt","text":""},{"name":"filler.bin","bytes":0},)"
             R"({"name":"generated.bin","generated_bytes":0}]}]})");
    s = c.login("gen", "gen-pass");
    for (const char* name : {"text.txt", "filler.bin", "generated.bin"}) {
        SCOPED_TRACE(name);
        Json::Value r = c.call(s, "/fs/download/file/url",
                               {{"file_ids", c.find("gen", name)["resourceId"].asString()}, {"dir_ids", ""}});
        ASSERT_EQ(r["code"].asString(), "10200");
        EXPECT_EQ(r["data"]["size"].asInt64(), 0);
        const std::string url = r["data"]["url"].asString();
        const std::string path = url.substr(url.find('/', 8));

        // The client's read time-out bounds the wait for an end that never comes.
        auto whole = c.connect()->Get(path.c_str());
        ASSERT_TRUE(whole) << "no whole answer: " << httplib::to_string(whole.error());
        EXPECT_EQ(whole->status, 200);
        EXPECT_EQ(whole->get_header_value("Content-Length"), "0");
        EXPECT_EQ(whole->body, "");

        // No range of an empty file holds a byte: the whole, empty file is the answer.
        for (const char* range : {"bytes=0-", "bytes=0-99", "bytes=-10"}) {
            SCOPED_TRACE(range);
            auto part = c.connect()->Get(path.c_str(), {{"Range", range}});
            ASSERT_TRUE(part) << "no ranged answer: " << httplib::to_string(part.error());
            EXPECT_EQ(part->status, 200);
            EXPECT_EQ(part->get_header_value("Content-Length"), "0");
            EXPECT_FALSE(part->has_header("Content-Range"));
            EXPECT_EQ(part->body, "");
        }

        // HEAD must report the length 0 as well.
        auto head = c.connect()->Head(path.c_str());
        ASSERT_TRUE(head) << "no HEAD answer: " << httplib::to_string(head.error());
        EXPECT_EQ(head->status, 200);
        EXPECT_EQ(head->get_header_value("Content-Length"), "0");
    }
}

TEST_P(transfer, picture_addresses_serve_the_image) {
    Json::Value item = c.find("alice", "p1.png");
    std::string src = item["src"].asString();
    // The picture's src is an absolute address, and only its path is fetched.
    auto r = c.connect()->Get(src.substr(src.find('/', 8)).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Bytes 1 to 3 of a PNG file are the letters PNG of its signature.
    EXPECT_EQ(r->body.substr(1, 3), "PNG");
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
}

// Each test runs twice, named in_memory for false and on_disk for true.
INSTANTIATE_TEST_SUITE_P(content, transfer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "on_disk" : "in_memory"; });

}  // namespace
}  // namespace service_test
