// The tree the tests start from; each suite reseeds it so that tests do not
// see one another's changes.
#pragma once

namespace service_test {

// Three users by user_id. 501 owns every item the transfer tests read: folders (one hidden, one
// nested), text files, pictures declared by width and height, a 300000-byte file, a collected song
// and a recycled file. 502 and 503 have empty trees and carry the device-verification and
// phone-binding flags. A text entry gives the exact bytes, so a.txt holds "alpha", which the
// large-upload test reuses to get an instant upload. A "bytes" entry gives only a size.
inline constexpr const char* test_seed = R"json({
  "users": [
    { "user_id": 501, "passport": "alice", "password": "alice-pass", "phone": "13900000001",
      "nick_name": "Alice", "l2_password": "246810", "wechat": true,
      "privilege": { "maxUploadFileSize": 102400 },
      "tree": [
        { "name": "Docs", "folder": true, "children": [
          { "name": "a.txt", "text": "alpha", "age_days": 3 },
          { "name": "b.txt", "text": "bravo bravo", "age_days": 1 },
          { "name": "c.md", "text": "c", "age_days": 2 },
          { "name": "Deep", "folder": true, "children": [ { "name": "d.txt", "text": "delta" } ] }
        ] },
        { "name": "Pics", "folder": true, "children": [
          { "name": "p1.png", "png": { "width": 8, "height": 8 } },
          { "name": "p2.jpg", "jpeg": { "width": 8, "height": 8 } }
        ] },
        { "name": "Secret", "folder": true, "hidden": true, "children": [ { "name": "s.txt", "text": "shh" } ] },
        { "name": "movie.mp4", "bytes": 300000 },
        { "name": "song.mp3", "bytes": 1000, "collect": true },
        { "name": "gone.txt", "text": "old", "recycled": true, "recycled_days_ago": 1 }
      ] },
    { "user_id": 502, "passport": "bob", "password": "bob-pass", "phone": "13900000002",
      "require_device_verify": true, "tree": [] },
    { "user_id": 503, "passport": "carol", "password": "carol-pass", "require_phone_bind": true,
      "wechat": true, "tree": [] }
  ]
})json";

}  // namespace service_test
