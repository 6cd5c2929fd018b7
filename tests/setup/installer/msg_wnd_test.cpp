// The question window: each button ends it with its fixed result.
#include "setup/msg_wnd.h"
#include "setup/setup_skin.h"
#include "setup_fixture.h"
#include "uikit/app.h"
#include "wait.h"

// ShowMsgWnd blocks this thread until a button ends the window. A side thread finds the window,
// checks the question and clicks, and the call returns that button's fixed result: 6, 7 or 8.
TEST(msg_wnd, each_button_ends_with_its_result_and_each_call_loads_its_layout) {
    set_setup_skin(uikit::folder_skin_source(installer_skins()));
    uikit::automation::driver drive;
    for (const auto& [button, result] : {std::pair{"BtnYES", 6u}, {"BtnNO", 7u}, {"BtnClose", 8u}}) {
        side_thread side([&, name = std::string(button)] {
            // It waits up to the test wait limit for the window to appear.
            const int id = drive.find_window("Msg_Wnd", "MsgWnd", test_support::wait_limit_ms());
            EXPECT_EQ(drive.control(id, "tipstext").value_or(uikit::automation::control_info{}).text,
                      "确定退出Orlo云盘PC客户端安装吗？");
            EXPECT_TRUE(drive.click(id, name));
        });
        EXPECT_EQ(ShowMsgWnd("MWCloseAsk.xml", nullptr), result) << button;
    }
    // Another layout in the same archive: the window is built from it.
    {
        side_thread side([&] {
            const int id = drive.find_window("Msg_Wnd", "MsgWnd", test_support::wait_limit_ms());
            // EditFolder exists only in this layout, which shows the window was built from the
            // file passed in.
            EXPECT_TRUE(drive.control(id, "EditFolder").has_value());
            EXPECT_TRUE(drive.click(id, "BtnClose"));
        });
        EXPECT_EQ(ShowMsgWnd("SelectFolderWnd.xml", nullptr), 8u);
    }
    // The layout name reported is the one from the most recent call.
    EXPECT_EQ(MsgWndSkinFile(), "SelectFolderWnd.xml");
}
