// Which addresses of the WeChat page give the sign-in token: only the
// service's own thirdLogin address, with a "token" that has a value.
#include "login/third_login_window.h"

#include <gtest/gtest.h>

namespace {

TEST(third_login_token, only_the_services_own_address_gives_a_token) {
    const std::string web = "https://web.example.test:8443";
    struct row {
        const char* url;
        const char* token;
    };
    const row rows[] = {
        {"https://web.example.test:8443/loginServer/thirdLogin?a=1&token=abc&b=2", "abc"},
        {"https://WEB.example.test:8443/loginServer/thirdLogin?token=a&token=b", "b"},
        {"https://web.example.test:8443/loginServer/thirdLogin?token=abc#top", "abc"},
        {"https://web.example.test:8443/loginServer/thirdLogin?token=&x=1", ""},
        {"https://web.example.test:8443/loginServer/thirdLogin?token", ""},
        {"https://web.example.test:8443/loginServer/thirdLogin", ""},
        // Look-alikes: another host, port or scheme, a longer path, the address in the query.
        {"https://evil.example.test:8443/loginServer/thirdLogin?token=x", ""},
        {"https://web.example.test/loginServer/thirdLogin?token=x", ""},
        {"http://web.example.test:8443/loginServer/thirdLogin?token=x", ""},
        {"https://web.example.test:8443/loginServer/thirdLoginX?token=x", ""},
        {"https://web.example.test:8443/page?next=/loginServer/thirdLogin&token=x", ""},
        {"https://web.example.test:8443@evil.example.test/loginServer/thirdLogin?token=x", ""},
        {"about:blank", ""},
    };
    for (const row& r : rows) EXPECT_EQ(third_login_window::token_from(r.url, web), r.token) << r.url;
    EXPECT_EQ(third_login_window::token_from("https://web.example.test/loginServer/thirdLogin?token=t",
                                             "https://web.example.test:443"),
              "t")
        << "the default port is the same origin";
}

}  // namespace
