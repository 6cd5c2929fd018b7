#!/usr/bin/env python3
"""A guided tour of the client, on a machine without a display.

Starts the local service, an Xvfb and the real client, then drives the client
through its automation socket (uikit/README.md) as a user would, step by step:
each step is printed as it happens and leaves a screenshot of what the display
shows. Everything it starts is stopped, and its temporary folder removed, at
the end; only the screenshots and the two logs stay, in --out.

    tour.py --bin build/default/bin [--out DIR] [--seed FILE]

Without --out the screenshots go to the temporary folder and are removed with
it (the tests run the tour that way). Status 0 when every step passed.

Adding steps: write a function that takes the tour and returns the window to
photograph, decorate it with @step("what the user sees happen"), and put it
into STEPS at its place in the story. Steps fail by raising TourError (the
helpers on Tour do that for you).
"""
import argparse
import json
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

DEMO_USER, DEMO_PASSWORD, DEMO_NICKNAME = "demo", "demo1234", "演示用户"


class TourError(Exception):
    pass


def wait_limit():
    """How long any wait of the tour may last before it counts as a hang, in
    seconds: as every test's wait (tests/support/wait.h), the whole seconds in
    VELTRA_TEST_WAIT_SECONDS, else 120. A wait ends as soon as what it waits
    for happens, so the limit costs a quiet machine nothing, and a sanitizer
    build on a busy machine is not failed for being slow."""
    text = os.environ.get("VELTRA_TEST_WAIT_SECONDS", "")
    return int(text) if text.isdigit() and int(text) > 0 else 120


WAIT_LIMIT = wait_limit()


# A step that returns it is photographed as the whole screen shows (a desktop dialog over the client).
SCREEN = "screen"


def on_screen(window):
    """A step that returns it is photographed as the screen shows the window's place, with what lies over it."""
    return (SCREEN, window)


def step(title):
    def mark(function):
        function.title = title
        return function
    return mark


# --- the steps ----------------------------------------------------------------


@step("start the client: the login window appears")
def login_window_appears(tour):
    tour.login = tour.find_window("CloudClientLoginWnd")
    tour.expect_text(tour.login, "btnLogin", "登 录")
    return tour.login


@step("the QR panel shows a code for the phone app")
def qr_code_shown(tour):
    end = time.monotonic() + WAIT_LIMIT
    while not tour.control(tour.login, "labelQRCode").get("image", "").startswith("file='/"):
        if time.monotonic() > end:
            raise TourError("no QR code came from the service")
        time.sleep(0.1)
    return tour.login


@step("type the demo account and its password")
def type_demo_account(tour):
    tour.type(tour.login, "editUsername", DEMO_USER)
    tour.type(tour.login, "editPassword", DEMO_PASSWORD)
    return tour.login


@step("sign in for the first time here: a guide shows the client page by page")
def first_run_guide(tour):
    tour.click(tour.login, "btnLogin")
    tour.guide = tour.find_window("CloudClientGuideWindow")
    tour.wait(tour.guide, "layoutGuideMask_A", "visible", True)
    return tour.guide


@step("leaf through the guide: the main window greets the demo user")
def sign_in(tour):
    for page, button in (("B", "btnNextA"), ("C", "btnNextB"), ("D", "btnNextC")):
        tour.click(tour.guide, button)
        tour.wait(tour.guide, "layoutGuideMask_" + page, "visible", True)
    tour.click(tour.guide, "btnNextFinal")
    tour.window_gone(tour.guide)
    tour.main = tour.find_window("CloudClientMainFrame")
    tour.wait(tour.main, "nicknameText", "text", DEMO_NICKNAME)
    return tour.main


@step("the account panel fills: head image, membership, quota and the advertisement")
def account_panel(tour):
    tour.wait(tour.main, "btnAD", "visible", True)
    end = time.monotonic() + WAIT_LIMIT
    while not tour.control(tour.main, "headImage").get("image", "").endswith("/icon.jpg"):
        if time.monotonic() > end:
            raise TourError("the head image did not arrive")
        time.sleep(0.1)
    badge = tour.control(tour.main, "vipType").get("image")
    if badge != "RES\\Common\\vip_basic.png":
        raise TourError("the membership badge is %r" % badge)
    if "/" not in tour.control(tour.main, "diskSizeText").get("text", ""):
        raise TourError("no quota is shown")
    return tour.main


# Steps of what a signed-in user does go here, before the log-out.


def file_rows(tour):
    """The file list's rows as (id, name)."""
    rows = tour.request(cmd="rows", window=tour.main, name="fileList")["rows"]
    out = []
    for row in rows:
        # A row can go while the list is read (a new page replaces it); read again later.
        reply = tour.ui.call({"cmd": "control", "window": tour.main, "name": "fileList/" + row["name"]})
        if not reply.get("ok"):
            return []
        out.append((row["name"], reply["control"]["attributes"].get("res_name", "")))
    return out


def wait_for_rows(tour, wanted, what):
    end = time.monotonic() + WAIT_LIMIT
    while True:
        rows = file_rows(tour)
        if wanted(rows):
            return rows
        if time.monotonic() > end:
            raise TourError("the file list never showed %s (it shows %r)" % (what, [n for _, n in rows]))
        time.sleep(0.1)


def wait_for_root(tour):
    """Waits until the list shows the root folder whole: its path alone, its rows and their count."""
    root = tour.service_control("GET", "/__control/tree?passport=" + DEMO_USER)["root_id"]
    tour.wait(tour.main, "btnPathItem_" + root, "text", "全部文件 ＞ ")
    tour.wait(tour.main, "btnPathItem_show_type", "exists", False)
    counted = []

    def whole(rows):
        # The rows come a moment before their count is written under them.
        counted[:] = [tour.control(tour.main, "totalItemText").get("text", "")]
        return any(name == "图片" for _, name in rows) and counted[0] == "共%d项" % len(rows)

    try:
        return wait_for_rows(tour, whole, "the root folder")
    except TourError as error:
        raise TourError("%s, counted %r" % (error, counted[0] if counted else None))


@step("the file list shows the demo user's folders and files")
def browse_root(tour):
    wait_for_root(tour)
    return tour.main


@step("open the folder 图片: its pictures show their thumbnails")
def open_pictures(tour):
    folder = next(id for id, name in file_rows(tour) if name == "图片")
    tour.click(tour.main, "fileList/%s/btnFileName" % folder)
    tour.wait(tour.main, "btnPathItem_" + folder, "text", "图片 ＞ ")
    rows = wait_for_rows(tour, lambda rows: any(name == "lake.png" for _, name in rows), "lake.png")
    lake = next(id for id, name in rows if name == "lake.png")
    end = time.monotonic() + WAIT_LIMIT
    while "Cache/Small" not in tour.control(tour.main, "fileList/%s/labelFileExt" % lake).get("image", ""):
        if time.monotonic() > end:
            raise TourError("the thumbnail of lake.png did not arrive")
        time.sleep(0.1)
    return tour.main


@step("sort by name with the column header, then go back up with the back button")
def sort_and_go_back(tour):
    tour.click(tour.main, "headerFileName")
    names = [name for _, name in file_rows(tour) if "." in name]
    if names != sorted(names, reverse=True):
        raise TourError("the files are not in descending name order: %r" % names)
    tour.click(tour.main, "btnPathBackward")
    wait_for_rows(tour, lambda rows: any(name == "图片" for _, name in rows), "the root folder again")
    return tour.main


@step("the recycle bin lists the deleted draft with its days left")
def recycle_bin(tour):
    tour.click(tour.main, "optionRecycle")
    tour.wait(tour.main, "headerFileModifyTime", "text", "过期时间")
    rows = wait_for_rows(tour, lambda rows: any(name == "old-draft.txt" for _, name in rows), "old-draft.txt")
    draft = next(id for id, name in rows if name == "old-draft.txt")
    if not tour.control(tour.main, "fileList/%s/textFileModifyTime" % draft).get("text", "").endswith("天"):
        raise TourError("the draft shows no days left")
    return tour.main


@step("search for \"report\": the results replace the list")
def search_report(tour):
    tour.click(tour.main, "optionAll")
    tour.type(tour.main, "editSearch", "report")
    tour.request(cmd="key", window=tour.main, name="editSearch", key="return")
    tour.wait(tour.main, "btnPathItem_show_type", "text", "\"report\"的搜索结果 ＞ ")
    wait_for_rows(tour, lambda rows: [name for _, name in rows] == ["report.pdf"], "report.pdf alone")
    return tour.main


@step("全部文件 leaves the search: the root folder is back and the search box is empty")
def search_left(tour):
    tour.click(tour.main, "optionAll")
    wait_for_root(tour)
    tour.wait(tour.main, "editSearch", "text", "")
    return tour.main


def poll(what, condition, seconds=WAIT_LIMIT):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise TourError(what)
        time.sleep(0.05)


@step("open the folder 图片 and double-click a picture: the preview shows it")
def preview_picture(tour):
    tree = tour.service_control("GET", "/__control/tree?passport=" + DEMO_USER)
    ids = {v["name"]: v["resourceId"] for v in tree["items"]}

    def has_row(item):
        rows = tour.request(cmd="rows", window=tour.main, name="fileList")["rows"]
        return any(r["name"] == ids[item] for r in rows)

    poll("the folder 图片 is not listed", lambda: has_row("图片"))
    tour.click(tour.main, "fileList/%s/btnFileName" % ids["图片"])
    poll("the pictures of 图片 are not listed", lambda: has_row("sunrise.jpg"))
    tour.request(cmd="click", window=tour.main, name="fileList/" + ids["sunrise.jpg"], double=True)
    # The preview is made hidden at sign-in: found at once, it must show too.
    tour.preview = tour.find_window("CloudClientPreviewWindow")
    poll("the preview did not show", lambda: window_shown(tour, tour.preview))
    wanted = "/Cache/Big/%s.jpg" % ids["sunrise.jpg"]
    poll("the picture did not arrive", lambda: tour.request(
        cmd="picture", window=tour.preview, name="gifImagePanel")["file"].endswith(wanted))
    return tour.preview


@step("turn the picture a quarter to the left")
def preview_rotated(tour):
    tour.click(tour.preview, "btnRotation")
    turns = tour.request(cmd="picture", window=tour.preview, name="gifImagePanel")["rotation"]
    if turns != 3:
        raise TourError("the picture is turned %d quarters" % turns)
    return tour.preview


@step("离线下载 opens the cloud download entry, where addresses are typed")
def cloud_download_opens(tour):
    tour.click(tour.main, "btnOfflineDownload")
    tour.cloud = tour.find_window("CloudClientOfflineDownload")
    tour.wait(tour.cloud, "editCloudURL", "tip", "支持http/https/ftp/电驴/磁力链协议码，换行可添加多条，最多可添加20条。")
    tour.type(tour.cloud, "editCloudURL", "magnet:?xt=urn:btih:0123456789abcdef")
    return tour.cloud


@step("开始下载 closes it: the service parses no cloud tasks")
def cloud_download_closes(tour):
    tour.click(tour.cloud, "btnOK")
    tour.window_gone(tour.cloud)
    return tour.main


@step("the transfer page: downloads and uploads each have their list")
def transfer_page(tour):
    tour.click(tour.main, "optionTransList")
    return tour.main


# --- transfers: a download and an upload, each to its finished list


def transfer_rows(tour, name):
    return [row["name"] for row in tour.request(cmd="rows", window=tour.main, name=name)["rows"]]


@step("tick readme.txt in 文档 and download it: the download folder is asked for")
def download_asks_folder(tour):
    tour.click(tour.main, "optionMyDisk")
    tour.click(tour.main, "optionAll")
    rows = wait_for_rows(tour, lambda rows: any(name == "文档" for _, name in rows), "the folder 文档")
    tour.click(tour.main, "fileList/%s/btnFileName" % next(id for id, name in rows if name == "文档"))
    rows = wait_for_rows(tour, lambda rows: any(name == "readme.txt" for _, name in rows), "readme.txt")
    tour.readme = next(id for id, name in rows if name == "readme.txt")
    tour.click(tour.main, "fileList/%s/checkboxSelectItem" % tour.readme)
    # The dialog is modal: the click answers once it is queued.
    tour.request(cmd="click", window=tour.main, name="btnDownload", **{"async": True})
    tour.save_path = tour.find_window("CloudClientSetSavePath")
    # The Downloads folder is made by the first download; its free space shows before.
    if not tour.control(tour.save_path, "textRemain").get("text", "").startswith("剩余空间："):
        raise TourError("the download folder's free space is not shown")
    return tour.save_path


@step("download into the suggested folder: the download page shows it finished")
def download_finished(tour):
    tour.click(tour.save_path, "btnDownload")
    tour.window_gone(tour.save_path)
    tour.wait(tour.main, "optionDownload", "selected", True)
    poll("readme.txt did not finish", lambda: tour.readme in transfer_rows(tour, "downloadFinishList"))
    return tour.main


@step("drop a file on the window: its upload runs on the upload page")
def upload_running(tour):
    dropped = os.path.join(tour.work, "旅行笔记.txt")
    with open(dropped, "wb") as f:
        f.write(os.urandom(300000))
    # Slow blocks for a moment, so the running row can be seen.
    tour.service_control("POST", "/__control/faults", {"path": "/upload/block", "delay_ms": 2500, "times": 2})
    tour.request(cmd="drop", window=tour.main, uris=["file://" + dropped])
    tour.wait(tour.main, "optionUpload", "selected", True)
    poll("no upload row appeared", lambda: transfer_rows(tour, "uploadingList"))
    return tour.main


@step("the upload finishes and moves to the finished uploads")
def upload_finished(tour):
    poll("the upload did not finish", lambda: not transfer_rows(tour, "uploadingList")
         and transfer_rows(tour, "uploadFinishList"), 30)
    tour.service_control("DELETE", "/__control/faults")
    return tour.main


@step("上传 opens the desktop's file chooser on the home folder")
def upload_chooser_opens(tour):
    # Into the folder 文档, where the download came from.
    tour.click(tour.main, "optionMyDisk")
    tour.wait(tour.main, "btnUploadFile", "visible", True)
    wait_for_rows(tour, lambda rows: any(name == "readme.txt" for _, name in rows), "readme.txt")
    # GTK's own dialog, driven through the X server as a user's keyboard would.
    tour.click(tour.main, "btnUploadFile")
    tour.chooser = tour.x.wait_window("上传")
    poll("the file chooser was not painted", lambda: tour.x.painted(tour.chooser))
    return SCREEN


@step("type a file's path and return: the chooser goes and the file's upload finishes")
def upload_chooser_chosen(tour):
    chosen = os.path.join(tour.work, "itinerary.txt")
    with open(chosen, "wb") as f:
        f.write(os.urandom(20000))
    finished = transfer_rows(tour, "uploadFinishList")
    tour.x.focus(tour.chooser)
    tour.x.type(chosen)
    tour.x.key("Return")
    tour.x.wait_window_gone(tour.chooser)
    tour.wait(tour.main, "optionUpload", "selected", True)
    poll("the chosen file's upload did not finish", lambda: not transfer_rows(tour, "uploadingList")
         and len(transfer_rows(tour, "uploadFinishList")) > len(finished), 30)
    tree = tour.service_control("GET", "/__control/tree?passport=" + DEMO_USER)
    if not any(item["name"] == "itinerary.txt" and item["live"] for item in tree["items"]):
        raise TourError("the service holds no itinerary.txt")
    return tour.main


@step("the config menu offers the settings, the about box, log-out and exit")
def config_menu(tour):
    tour.click(tour.main, "btnConfig")
    tour.menu = tour.find_window("Menu")
    return tour.menu


@step("设置 opens the settings dialog")
def settings_dialog(tour):
    tour.click(tour.menu, "menuConfig")
    tour.config = tour.find_window("CloudClientConfig")
    return tour.config


@step("浏览 opens the desktop's folder chooser, labelled in the client's language")
def settings_folder_chooser(tour):
    tour.click(tour.config, "btnBrowse")
    tour.chooser = tour.x.wait_window("请选择下载保存位置")
    poll("the folder chooser was not painted", lambda: tour.x.painted(tour.chooser))
    return SCREEN


@step("Escape leaves the chooser: the settings are back")
def settings_folder_chooser_left(tour):
    tour.x.focus(tour.chooser)
    tour.x.key("Escape")
    tour.x.wait_window_gone(tour.chooser)
    return tour.config


@step("close the settings: the main window is back")
def settings_closed(tour):
    tour.click(tour.config, "btnClose")
    tour.window_gone(tour.config)
    tour.click(tour.main, "optionMyDisk")
    return tour.main


def window_shown(tour, window):
    windows = tour.request(cmd="windows")["windows"]
    return any(w["id"] == window and w["visible"] for w in windows)


@step("rest on the sort button: the popup offers the orders and the file types")
def sort_popup(tour):
    tour.request(cmd="hover", window=tour.main, name="btnNormalSort")
    tour.sort = tour.find_window("CloudClientSort")
    poll("the sort popup did not show", lambda: window_shown(tour, tour.sort))
    return tour.sort


@step("rest on the user's picture: the account card shows the membership and the web pages")
def account_card(tour):
    tour.request(cmd="hover", window=tour.main, name="layoutUserHead")
    tour.card = tour.find_window("CloudClientUserDetail")
    poll("the account card did not show", lambda: window_shown(tour, tour.card))
    return tour.card


@step("move on: the card goes")
def account_card_gone(tour):
    tour.request(cmd="hover", window=tour.main, name="fileList")
    poll("the account card stayed", lambda: not window_shown(tour, tour.card))
    return tour.main


# --- the rows' name editor: a new folder named in place, then renamed


def service_name(tour, res_id):
    tree = tour.service_control("GET", "/__control/tree?passport=" + DEMO_USER)
    return next((item["name"] for item in tree["items"] if item["resourceId"] == res_id and item["live"]), None)


@step("新建文件夹: the new folder's row opens its name editor; a colon is refused with a tip")
def new_folder_editor(tour):
    before = {id for id, _ in file_rows(tour)}
    tour.click(tour.main, "btnMakeFolder")
    rows = wait_for_rows(tour, lambda rows: any(id not in before for id, _ in rows), "the new folder")
    tour.new_folder = next(id for id, _ in rows if id not in before)
    editor = "fileList/%s/editFileName" % tour.new_folder
    tour.wait(tour.main, editor, "focused", True)
    tour.expect_text(tour.main, editor, "新建文件夹")
    # The pointer moves on from the button, to the new row, as the user's does.
    tour.request(cmd="hover", window=tour.main, name="fileList/%s/labelFileExt" % tour.new_folder)
    tour.type(tour.main, editor, "旅行:")
    tour.tip = tour.find_window("BalloonTip", 5000)
    tour.expect_text(tour.tip, "balloonText", "文件名中不允许包含下列任何字符:/ \\ | \" * ? : < >")
    poll("the tip did not show", lambda: window_shown(tour, tour.tip))
    poll("the tip was not painted", lambda: tour.x.painted(tour.window_rect(tour.tip)))
    # The tip is a window of its own over the main window: the screen shows both.
    return on_screen(tour.main)


@step("type on and return: the tip goes, and the service and the row call the folder 旅行照片")
def new_folder_named(tour):
    editor = "fileList/%s/editFileName" % tour.new_folder
    tour.type(tour.main, editor, "照片")
    tour.window_gone(tour.tip, 5000)
    tour.expect_text(tour.main, editor, "旅行照片")
    tour.request(cmd="key", window=tour.main, name="", key="return")
    tour.wait(tour.main, "fileList/%s/btnFileName" % tour.new_folder, "text", "旅行照片")
    poll("the service never named the folder", lambda: service_name(tour, tour.new_folder) == "旅行照片")
    return tour.main


@step("重命名 from the folder's menu: the editor opens on its name, return renames it 旅行相册")
def folder_renamed(tour):
    tour.request(cmd="click", window=tour.main, name="fileList/" + tour.new_folder, button="right")
    menu = tour.find_window("Menu", 5000)
    tour.click(menu, "menuFileListItemRename")
    editor = "fileList/%s/editFileName" % tour.new_folder
    tour.wait(tour.main, editor, "focused", True)
    tour.expect_text(tour.main, editor, "旅行照片")
    tour.type(tour.main, editor, "旅行相册")
    tour.request(cmd="key", window=tour.main, name="", key="return")
    tour.wait(tour.main, "fileList/%s/btnFileName" % tour.new_folder, "text", "旅行相册")
    poll("the service never renamed the folder", lambda: service_name(tour, tour.new_folder) == "旅行相册")
    return tour.main


# --- file operations from the row menus: copy and paste, delete, restore


def service_item(tour, res_id):
    tree = tour.service_control("GET", "/__control/tree?passport=" + DEMO_USER)
    return next((item for item in tree["items"] if item["resourceId"] == res_id), None)


def row_menu(tour, row, item):
    """Right-clicks a row (None: the list beside the rows) and chooses the item."""
    name = "fileList" if row is None else "fileList/" + row
    tour.request(cmd="click", window=tour.main, name=name, button="right")
    menu = tour.find_window("Menu", 5000)
    tour.click(menu, item)
    tour.window_gone(menu, 5000)


@step("复制 readme.txt from its menu, 粘贴 from the new folder's menu: the service copies it there")
def copy_and_paste(tour):
    rows = wait_for_rows(tour, lambda rows: "readme.txt" in {name for _, name in rows}, "readme.txt")
    source = next(id for id, name in rows if name == "readme.txt")
    tour.copied_name = "readme.txt"
    row_menu(tour, source, "menuFileListItemCopy")
    tour.click(tour.main, "fileList/%s/btnFileName" % tour.new_folder)
    tour.wait(tour.main, "totalItemText", "text", "共0项")
    row_menu(tour, None, "menuFileListPaste")
    rows = wait_for_rows(tour, lambda rows: [n for _, n in rows] == [tour.copied_name], tour.copied_name)
    tour.copy_id = rows[0][0]
    if service_item(tour, tour.copy_id)["parentId"] != tour.new_folder:
        raise TourError("the service did not put the copy into the folder")
    return tour.main


@step("删除 from the copy's menu asks first")
def delete_asks(tour):
    row_menu(tour, tour.copy_id, "menuFileListItemDelete")
    tour.question = tour.find_window("CloudClientMessageBox", 5000)
    text = tour.control(tour.question, "textMessage")["text"]
    if "删除后" not in text:
        raise TourError("the question reads %r" % text)
    return tour.question


@step("确定: the row goes, and the recycle bin lists the copy")
def delete_confirmed(tour):
    tour.click(tour.question, "btnOK")
    tour.window_gone(tour.question, 5000)
    tour.wait(tour.main, "totalItemText", "text", "共0项")
    poll("the service never recycled the copy", lambda: service_item(tour, tour.copy_id)["recycled"])
    tour.click(tour.main, "optionRecycle")
    wait_for_rows(tour, lambda rows: tour.copy_id in {id for id, _ in rows}, "the deleted copy")
    return tour.main


@step("还原 from its menu: the folder picker asks where the copy goes")
def restore_picker(tour):
    row_menu(tour, tour.copy_id, "menuRecoveryRecycleItem")
    tour.picker = tour.find_window("CloudClientRecoveryFile", 5000)
    return tour.picker


@step("确定: the copy is back, in 全部文件, and the recycle bin no longer lists it")
def restored(tour):
    tour.click(tour.picker, "btnOK")
    tour.window_gone(tour.picker, 5000)
    wait_for_rows(tour, lambda rows: tour.copy_id not in {id for id, _ in rows}, "the recycle bin without the copy")
    root = tour.service_control("GET", "/__control/tree?passport=" + DEMO_USER)["root_id"]
    poll("the service never restored the copy",
         lambda: service_item(tour, tour.copy_id)["live"] and service_item(tour, tour.copy_id)["parentId"] == root)
    tour.click(tour.main, "optionAll")
    return tour.main


@step("log out: an empty login window comes back")
def log_out(tour):
    # The config menu's "切换账户" closes the main window with 1.
    tour.request(cmd="close", window=tour.main, result=1)
    tour.window_gone(tour.main)
    tour.login = tour.find_window("CloudClientLoginWnd")
    tour.expect_text(tour.login, "editUsername", "")
    return tour.login


@step("scan the QR code with the phone app: the panel shows it was scanned")
def qr_scanned(tour):
    qr_code_shown(tour)
    # The phone app's side is the service's control path; the code on show is
    # the one still waiting (the earlier window's code was never scanned either,
    # and scanning it changes nothing on screen).
    waiting = [c["code"] for c in tour.service_control("GET", "/__control/qr")["codes"] if c["state"] == "10410"]
    if not waiting:
        raise TourError("no QR code waits to be scanned")
    for code in waiting:
        tour.service_control("POST", "/__control/qr/scan", {"code": code, "passport": DEMO_USER})
    tour.scanned_codes = waiting
    tour.wait(tour.login, "labelQRCode", "image", "file='RES\\LoginWindow\\qr_normal_scaned.png' dest='10,10,144,144'")
    return tour.login


@step("confirm on the phone: the main window greets the demo user")
def qr_confirmed(tour):
    for code in tour.scanned_codes:
        tour.service_control("POST", "/__control/qr/confirm", {"code": code})
    tour.main = tour.find_window("CloudClientMainFrame")
    tour.wait(tour.main, "nicknameText", "text", DEMO_NICKNAME)
    wait_for_root(tour)
    return tour.main


@step("WeChat: the service's page of WeChat accounts opens in the browser window")
def wechat_page(tour):
    tour.click(tour.login, "btnWeChatLogin")
    tour.browser = tour.find_window("CloudClientThirdLogin")
    page = tour.settings_value("account_host") + "/new/v2/wechat/orlo/login.do?"
    end = time.monotonic() + WAIT_LIMIT
    while not tour.control(tour.browser, "webBrowser").get("url", "").startswith(page):
        if time.monotonic() > end:
            raise TourError("the WeChat page did not load")
        time.sleep(0.1)
    # WebKit paints a moment after the page has loaded.
    poll("the WeChat page was not painted",
         lambda: tour.x.painted(tour.window_rect(tour.browser, "webBrowser")))
    return tour.browser


@step("close the WeChat window: the login window waits as before")
def wechat_closed(tour):
    tour.click(tour.browser, "btnClose")
    tour.window_gone(tour.browser)
    tour.expect_text(tour.login, "btnLogin", "登 录")
    return tour.login


STEPS = [
    login_window_appears,
    qr_code_shown,
    type_demo_account,
    first_run_guide,
    sign_in,
    account_panel,
    browse_root,
    open_pictures,
    sort_and_go_back,
    recycle_bin,
    search_report,
    search_left,
    preview_picture,
    preview_rotated,
    cloud_download_opens,
    cloud_download_closes,
    transfer_page,
    download_asks_folder,
    download_finished,
    upload_running,
    upload_finished,
    upload_chooser_opens,
    upload_chooser_chosen,
    config_menu,
    settings_dialog,
    settings_folder_chooser,
    settings_folder_chooser_left,
    settings_closed,
    sort_popup,
    account_card,
    account_card_gone,
    new_folder_editor,
    new_folder_named,
    folder_renamed,
    copy_and_paste,
    delete_asks,
    delete_confirmed,
    restore_picker,
    restored,
    log_out,
    qr_scanned,
    qr_confirmed,
    log_out,
    wechat_page,
    wechat_closed,
]


# --- the machinery --------------------------------------------------------------


class Automation:
    """One line-oriented JSON conversation with the client's automation socket."""

    def __init__(self, path, alive, timeout=WAIT_LIMIT):
        end = time.monotonic() + timeout
        while True:
            self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > end or not alive():
                    raise TourError("the client's automation socket did not come up")
                time.sleep(0.05)
        self.reader = self.sock.makefile("r", encoding="utf-8")

    def call(self, request, timeout=WAIT_LIMIT):
        self.sock.settimeout(timeout)
        try:
            self.sock.sendall((json.dumps(request, ensure_ascii=False) + "\n").encode())
            line = self.reader.readline()
        except OSError as error:
            raise TourError("the client stopped answering (%s)" % error)
        if not line:
            raise TourError("the client closed its automation socket")
        return json.loads(line)

    def close(self):
        self.sock.close()


class XInput:
    """The X server's own input (XTest), for GTK's dialogs, which the kit's socket does not drive."""

    def __init__(self, display):
        import ctypes
        import ctypes.util
        c = self.c = ctypes
        x11_path, xtst_path = ctypes.util.find_library("X11"), ctypes.util.find_library("Xtst")
        if not x11_path or not xtst_path:
            raise TourError("libX11 and libXtst are needed to drive GTK's dialogs")
        x11, xtst = self.x11, self.xtst = c.CDLL(x11_path), c.CDLL(xtst_path)
        vp, ul, i, ui = c.c_void_p, c.c_ulong, c.c_int, c.c_uint

        class Attributes(c.Structure):
            _fields_ = [("x", i), ("y", i), ("width", i), ("height", i), ("border_width", i), ("depth", i),
                        ("visual", vp), ("root", ul), ("class_", i), ("bit_gravity", i), ("win_gravity", i),
                        ("backing_store", i), ("backing_planes", ul), ("backing_pixel", ul), ("save_under", i),
                        ("colormap", ul), ("map_installed", i), ("map_state", i), ("all_event_masks", c.c_long),
                        ("your_event_mask", c.c_long), ("do_not_propagate_mask", c.c_long),
                        ("override_redirect", i), ("screen", vp)]

        self.Attributes = Attributes
        x11.XOpenDisplay.restype, x11.XOpenDisplay.argtypes = vp, [c.c_char_p]
        x11.XCloseDisplay.argtypes = [vp]
        x11.XDefaultRootWindow.restype, x11.XDefaultRootWindow.argtypes = ul, [vp]
        x11.XInternAtom.restype, x11.XInternAtom.argtypes = ul, [vp, c.c_char_p, i]
        x11.XQueryTree.argtypes = [vp, ul, c.POINTER(ul), c.POINTER(ul), c.POINTER(c.POINTER(ul)), c.POINTER(ui)]
        x11.XGetWindowProperty.argtypes = [vp, ul, ul, c.c_long, c.c_long, i, ul, c.POINTER(ul), c.POINTER(i),
                                           c.POINTER(ul), c.POINTER(ul), c.POINTER(vp)]
        x11.XGetWindowAttributes.argtypes = [vp, ul, c.POINTER(Attributes)]
        x11.XFree.argtypes = [vp]
        x11.XSync.argtypes = [vp, i]
        x11.XSetInputFocus.argtypes = [vp, ul, i, ul]
        x11.XStringToKeysym.restype, x11.XStringToKeysym.argtypes = ul, [c.c_char_p]
        x11.XKeysymToKeycode.restype, x11.XKeysymToKeycode.argtypes = c.c_ubyte, [vp, ul]
        x11.XKeycodeToKeysym.restype, x11.XKeycodeToKeysym.argtypes = ul, [vp, c.c_ubyte, i]
        xtst.XTestFakeMotionEvent.argtypes = [vp, i, i, i, ul]
        xtst.XTestFakeKeyEvent.argtypes = [vp, ui, i, ul]
        # A window can go between listing the windows and asking for its
        # attributes; Xlib's own handler would end the tour on that BadWindow.
        error_handler = c.CFUNCTYPE(i, vp, vp)
        self.on_error = error_handler(lambda display, event: 0)  # kept: Xlib holds only the pointer
        x11.XSetErrorHandler.restype, x11.XSetErrorHandler.argtypes = vp, [error_handler]
        x11.XSetErrorHandler(self.on_error)
        self.d = x11.XOpenDisplay(display.encode())
        if not self.d:
            raise TourError("cannot open the display %s" % display)
        self.root = x11.XDefaultRootWindow(self.d)
        self.net_wm_name = x11.XInternAtom(self.d, b"_NET_WM_NAME", 0)
        self.utf8 = x11.XInternAtom(self.d, b"UTF8_STRING", 0)

    def close(self):
        self.x11.XCloseDisplay(self.d)

    def title(self, window):
        c = self.c
        kind, fmt, count, left, data = c.c_ulong(), c.c_int(), c.c_ulong(), c.c_ulong(), c.c_void_p()
        if self.x11.XGetWindowProperty(self.d, window, self.net_wm_name, 0, 1024, 0, self.utf8, c.byref(kind),
                                       c.byref(fmt), c.byref(count), c.byref(left), c.byref(data)) != 0:
            return ""
        if not data.value:
            return ""
        text = c.string_at(data.value, count.value).decode("utf-8", "replace")
        self.x11.XFree(data)
        return text

    def attributes(self, window):
        """The window's attributes; None once it is gone."""
        a = self.Attributes()
        return a if self.x11.XGetWindowAttributes(self.d, window, self.c.byref(a)) else None

    def shown(self):
        """The top-level windows on the screen (no window manager runs: they are the root's children)."""
        c = self.c
        root, parent, children, n = c.c_ulong(), c.c_ulong(), c.POINTER(c.c_ulong)(), c.c_uint()
        self.x11.XSync(self.d, 0)
        if not self.x11.XQueryTree(self.d, self.root, c.byref(root), c.byref(parent), c.byref(children), c.byref(n)):
            return []
        ids = [children[k] for k in range(n.value)]
        if n.value:
            self.x11.XFree(children)
        viewable = 2
        return [w for w in ids if (a := self.attributes(w)) is not None and a.map_state == viewable]

    def wait_window(self, title, seconds=15):
        found = []
        poll("no window %r showed" % title,
             lambda: found.extend(w for w in self.shown() if self.title(w) == title) or found, seconds)
        return found[0]

    def wait_window_gone(self, window, seconds=15):
        poll("the window %r stayed" % self.title(window), lambda: window not in self.shown(), seconds)

    def focus(self, window):
        """Keys go to the window from now on, and the pointer rests inside it."""
        a = self.attributes(window)
        if a is None:
            raise TourError("the window went before it had the focus")
        self.xtst.XTestFakeMotionEvent(self.d, -1, max(0, a.x) + 40, max(0, a.y) + 40, 0)
        self.x11.XSetInputFocus(self.d, window, 1, 0)  # RevertToPointerRoot, CurrentTime
        self.x11.XSync(self.d, 0)

    def pixels(self, x, y, width, height):
        """What the screen shows in the rectangle, as rows of 32-bit BGRX pixels, and the bytes per row."""
        c = self.c

        class Image(c.Structure):
            _fields_ = [("width", c.c_int), ("height", c.c_int), ("xoffset", c.c_int), ("format", c.c_int),
                        ("data", c.c_void_p), ("byte_order", c.c_int), ("bitmap_unit", c.c_int),
                        ("bitmap_bit_order", c.c_int), ("bitmap_pad", c.c_int), ("depth", c.c_int),
                        ("bytes_per_line", c.c_int), ("bits_per_pixel", c.c_int)]

        self.x11.XGetImage.restype = c.POINTER(Image)
        self.x11.XGetImage.argtypes = [c.c_void_p, c.c_ulong, c.c_int, c.c_int, c.c_uint, c.c_uint, c.c_ulong,
                                       c.c_int]
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        pointer = self.x11.XGetImage(self.d, self.root, x, y, width, height, all_planes, z_pixmap)
        if not pointer:
            raise TourError("the screen could not be read")
        image = pointer.contents
        try:
            if image.bits_per_pixel != 32 or image.byte_order != 0:
                raise TourError("the screen's pixels are not 32-bit little-endian")
            return c.string_at(image.data, image.bytes_per_line * image.height), image.bytes_per_line
        finally:
            self.x11.XFree(c.c_void_p(image.data))
            self.x11.XFree(pointer)

    def painted(self, place):
        """Whether the place (an X window, or x, y, width and height) shows more than a background:
        a window maps, and a page loads, before it paints."""
        if not isinstance(place, tuple):
            a = self.attributes(place)
            if a is None:
                return False
            place = (a.x, a.y, a.width, a.height)
        x, y, width, height = self.clip(place)
        if width < 8 or height < 8:
            return False
        data, stride = self.pixels(x, y, width, height)
        colours = {data[row * stride + col * 4:row * stride + col * 4 + 3]
                   for row in range(0, height, 2) for col in range(0, width, 2)}
        return len(colours) > 8

    def clip(self, place):
        screen = self.attributes(self.root)
        x, y, width, height = place
        left, top = max(0, x), max(0, y)
        return left, top, min(screen.width, x + width) - left, min(screen.height, y + height) - top

    def save_screen(self, path, place=None):
        """Writes what the screen shows, all of it or the place (x, y, width, height), as a PNG."""
        screen = self.attributes(self.root)
        x, y, width, height = self.clip(place or (0, 0, screen.width, screen.height))
        data, stride = self.pixels(x, y, width, height)
        rows = bytearray()
        for y in range(height):
            line = data[y * stride:y * stride + width * 4]
            rgb = bytearray(width * 3)
            rgb[0::3], rgb[1::3], rgb[2::3] = line[2::4], line[1::4], line[0::4]
            rows += b"\0" + rgb

        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                    chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))

    def key(self, name):
        keysym = self.x11.XStringToKeysym(name.encode())
        code = self.x11.XKeysymToKeycode(self.d, keysym)
        if not code:
            raise TourError("no key gives %r" % name)
        shift = self.x11.XKeysymToKeycode(self.d, self.x11.XStringToKeysym(b"Shift_L"))
        shifted = self.x11.XKeycodeToKeysym(self.d, code, 0) != keysym
        events = [(code, 1), (code, 0)]
        if shifted:
            events = [(shift, 1)] + events + [(shift, 0)]
        for key_code, down in events:
            self.xtst.XTestFakeKeyEvent(self.d, key_code, down, 0)
        self.x11.XSync(self.d, 0)

    def type(self, text):
        names = {"/": "slash", ".": "period", "_": "underscore", "-": "minus", " ": "space"}
        for ch in text:
            self.key(names.get(ch, ch))


class Tour:
    def __init__(self, bin_dir, seed, work):
        self.bin_dir, self.seed, self.work = bin_dir, seed, work
        self.service = self.xvfb = self.client = self.ui = self.x = self.display_lock = None
        self.login = self.main = self.cloud = 0

    # -- helpers for the steps; each raises TourError on failure

    def request(self, **members):
        reply = self.ui.call(members, timeout=members.get("timeout_ms", 0) / 1000 + WAIT_LIMIT)
        if not reply.get("ok"):
            raise TourError("%s %s: %s" % (members.get("cmd"), members.get("name", members.get("class", "")),
                                           reply.get("error", "failed")))
        return reply

    def find_window(self, class_name, timeout_ms=WAIT_LIMIT * 1000):
        return self.request(cmd="find_window", **{"class": class_name}, timeout_ms=timeout_ms)["window"]

    def window_gone(self, window, timeout_ms=WAIT_LIMIT * 1000):
        self.request(cmd="window_gone", window=window, timeout_ms=timeout_ms)

    def control(self, window, name):
        return self.request(cmd="control", window=window, name=name)["control"]

    def click(self, window, name):
        self.request(cmd="click", window=window, name=name)

    def type(self, window, name, text):
        self.request(cmd="type", window=window, name=name, text=text)

    def wait(self, window, name, prop, equals, timeout_ms=WAIT_LIMIT * 1000):
        reply = self.ui.call({"cmd": "wait", "window": window, "name": name, "property": prop,
                              "equals": equals, "timeout_ms": timeout_ms}, timeout=timeout_ms / 1000 + WAIT_LIMIT)
        if not reply.get("ok"):
            raise TourError("%s.%s is %r, not %r" % (name, prop, reply.get("value"), equals))

    def expect_text(self, window, name, text):
        got = self.control(window, name).get("text")
        if got != text:
            raise TourError("%s shows %r, not %r" % (name, got, text))

    def window_rect(self, window, name=None):
        """The window's place on the screen (x, y, width, height), or that of its control."""
        shown = next((w for w in self.request(cmd="windows")["windows"] if w["id"] == window), None)
        if shown is None:
            raise TourError("the window %d is gone" % window)
        if name is None:
            return shown["x"], shown["y"], shown["width"], shown["height"]
        left, top, right, bottom = self.control(window, name)["bounds"]
        return shown["x"] + left, shown["y"] + top, right - left, bottom - top

    def settings_value(self, name):
        with open(self.settings, encoding="utf-8") as f:
            return json.load(f)[name]

    def service_control(self, method, path, body=None):
        """The service's test control (what the phone app and the tests do); the parsed answer."""
        context = ssl.create_default_context(cafile=self.settings_value("ca_file"))
        data = None if body is None else json.dumps(body).encode("utf-8")
        request = urllib.request.Request(self.settings_value("api_host") + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, context=context, timeout=WAIT_LIMIT) as answer:
                return json.loads(answer.read().decode("utf-8"))
        except (OSError, ValueError) as error:
            raise TourError("%s %s: %s" % (method, path, error))

    def screenshot(self, window, path):
        # What the display shows, once the window had a moment to paint.
        time.sleep(0.2)
        if window == SCREEN:
            self.x.save_screen(path)
        elif isinstance(window, tuple):
            self.x.save_screen(path, self.window_rect(window[1]))
        else:
            self.request(cmd="screenshot", window=window, path=path, from_screen=True)

    # -- starting and stopping

    def start(self):
        self.start_service()
        self.start_xvfb()
        self.x = XInput(self.display)
        self.start_client()
        self.ui = Automation(self.socket_path, lambda: self.client.poll() is None)

    def start_service(self):
        settings = os.path.join(self.work, "settings.json")
        self.service_log = os.path.join(self.work, "local_service.log")
        with open(self.service_log, "wb") as log:
            self.service = subprocess.Popen(
                [os.path.join(self.bin_dir, "veltra_local_service"), "--seed", self.seed, "--settings-out", settings,
                 "--test-control",
                 "--data-dir", os.path.join(self.work, "service")],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        end = time.monotonic() + WAIT_LIMIT
        while not (os.path.exists(settings) and os.path.getsize(settings) > 0):
            if self.service.poll() is not None or time.monotonic() > end:
                raise TourError("the local service did not start:\n" + read_text(self.service_log))
            time.sleep(0.05)
        self.settings = settings

    def start_xvfb(self):
        # The display is taken with the lock file every X server honours, as
        # the tests' servers take theirs (tests/support/xvfb.h): a server that
        # chose its number itself would take :0 beside every other one in a
        # network of its own (as CTest runs the tour). One that does not
        # start is started again on another number.
        starts = 0
        for number in range(FIRST_DISPLAY, LAST_DISPLAY + 1):
            if starts == MOST_XVFB_STARTS:
                break
            if not take_display(number):
                continue
            starts += 1
            # It writes the number once it listens (and makes no lock file itself).
            read_end, write_end = os.pipe()
            try:
                self.xvfb = subprocess.Popen(
                    ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                     "-nolisten", "tcp"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                    pass_fds=(write_end,))
            finally:
                os.close(write_end)
            with os.fdopen(read_end) as report:
                listening = report.readline().strip() == str(number)  # nothing once the server ended
            if listening:
                self.display, self.display_lock = ":%d" % number, display_lock(number)
                # The lock names the server from now on, as its own would.
                try:
                    os.replace(pid_file(self.xvfb.pid), self.display_lock)
                except OSError:
                    pass
                return
            self.xvfb.kill()
            self.xvfb.wait()
            self.xvfb = None
            os.unlink(display_lock(number))
        raise TourError("Xvfb did not start")

    def start_client(self):
        home = os.path.join(self.work, "home")
        for folder in ("data", "config", "run", "platform", "home", "cwd"):
            os.makedirs(os.path.join(home, folder), mode=0o700)
        self.socket_path = os.path.join(self.work, "ui.sock")
        self.client_log = os.path.join(home, "data", "Orlo", "Log", "Veltra_Cloud.log")
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
            "HOME": os.path.join(home, "home"), "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_RUNTIME_DIR": os.path.join(home, "run"),
            "VELTRA_PLATFORM_ROOT": os.path.join(home, "platform"), "VELTRA_SETTINGS": self.settings,
            "VELTRA_AUTOMATION": self.socket_path, "VELTRA_STUB_LOG": os.path.join(home, "stubs.log"),
            "DISPLAY": self.display, "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1",
        }
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "G_SLICE"):
            if name in os.environ:
                env[name] = os.environ[name]
        self.client = subprocess.Popen([os.path.join(self.bin_dir, "Veltra_Cloud")], cwd=os.path.join(home, "cwd"),
                                       env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)

    def close_client(self):
        """Closes what is open, as a user leaving would; the client's exit status, None if it hangs."""
        if self.client is None:
            return None
        if self.client.poll() is None and self.ui is not None:
            try:
                for window in self.ui.call({"cmd": "windows"}, timeout=5).get("windows", []):
                    self.ui.call({"cmd": "close", "window": window["id"], "result": 8}, timeout=5)
            except (TourError, ValueError):
                pass
        try:
            return self.client.wait(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            self.client.kill()
            self.client.wait()
            return None

    def stop(self):
        if self.ui is not None:
            self.ui.close()
        if self.x is not None:
            self.x.close()
        for process in (self.client, self.xvfb, self.service):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.display_lock:
            os.unlink(self.display_lock)


# The tour's X server takes a display from here up: the low numbers belong to
# desktops and to servers that choose their own number, which keep no lock file.
FIRST_DISPLAY, LAST_DISPLAY = 20, 999
MOST_XVFB_STARTS = 5


def display_lock(number):
    return "/tmp/.X%d-lock" % number


def pid_file(pid):
    """A new file in /tmp holding the pid as X servers write it into their lock file."""
    fd, path = tempfile.mkstemp(prefix=".tX-lock.", dir="/tmp")
    with os.fdopen(fd, "wb") as f:
        f.write(b"%10d\n" % pid)
    os.chmod(path, 0o444)
    return path


def take_display(number):
    """Takes the display's lock as X servers do (a whole file linked into place,
    which fails when another holds it); a display whose socket exists is in use
    by a server that keeps no lock, or was left by one that was killed."""
    if os.path.exists("/tmp/.X11-unix/X%d" % number):
        return False
    try:
        mine = pid_file(os.getpid())
    except OSError:
        return False
    try:
        os.link(mine, display_lock(number))
        return True
    except OSError:
        return False
    finally:
        os.unlink(mine)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def desktop_faults(tour):
    """The client's log holds the desktop libraries' warnings too: a GTK, GDK,
    GLib or dconf warning or any critical there is a fault."""
    return [line for line in read_text(getattr(tour, "client_log", "")).splitlines()
            if re.search(r"\b(Gtk|Gdk|GLib|GLib-GIO|GLib-GObject|dconf)-(WARNING|CRITICAL) \*\*|-CRITICAL \*\*",
                         line)]


def slug(function):
    return function.__name__


def main():
    parser = argparse.ArgumentParser(description="A guided tour of the client under Xvfb.")
    parser.add_argument("--bin", required=True, help="the folder of Veltra_Cloud and veltra_local_service")
    parser.add_argument("--out", help="the folder that keeps the screenshots and logs")
    parser.add_argument("--seed", help="the service's seed (default: local_service_seed.json beside the programs)")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    seed = args.seed or os.path.join(bin_dir, "local_service_seed.json")

    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="veltra_tour_")
    out = os.path.abspath(args.out) if args.out else os.path.join(work, "screenshots")
    os.makedirs(out, exist_ok=True)
    # Only what an earlier tour left: the user's own files stay.
    for name in os.listdir(out):
        if name.endswith(".png") or name.endswith(".log"):
            os.remove(os.path.join(out, name))

    tour = Tour(bin_dir, seed, work)
    done, failure = 0, None
    try:
        print("tour: starting the local service, Xvfb and the client", flush=True)
        tour.start()
        print("tour: the client runs on Xvfb %s; signing in as %s / %s" % (tour.display, DEMO_USER, DEMO_PASSWORD),
              flush=True)
        for number, function in enumerate(STEPS, 1):
            print("tour: %d/%d %s" % (number, len(STEPS), function.title), flush=True)
            window = function(tour)
            picture = os.path.join(out, "%02d_%s.png" % (number, slug(function)))
            tour.screenshot(window, picture)
            print("tour:      saved %s" % os.path.basename(picture), flush=True)
            done += 1
        print("tour: closing the client", flush=True)
        status = tour.close_client()
        if status != 0:
            raise TourError("the client did not end cleanly (status %s)" % status)
        faults = desktop_faults(tour)
        if faults:
            raise TourError("the client logged GTK warnings or criticals:\n  " + "\n  ".join(faults))
    except TourError as error:
        failure = str(error)
        # A step that failed after a GTK critical most likely failed of it.
        faults = desktop_faults(tour) if "logged GTK" not in failure else []
        if faults:
            failure += "\nafter the client logged GTK warnings or criticals:\n  " + "\n  ".join(faults[:5])
        print("tour: FAILED: %s" % failure, flush=True)
    except KeyboardInterrupt:
        failure = "interrupted"
    finally:
        tour.close_client()
        tour.stop()
        for log, name in ((getattr(tour, "client_log", ""), "Veltra_Cloud.log"),
                          (getattr(tour, "service_log", ""), "local_service.log")):
            if log and os.path.exists(log) and args.out:
                shutil.copyfile(log, os.path.join(out, name))
        if failure and not args.out:
            sys.stdout.write("tour: the client's log:\n" + read_text(getattr(tour, "client_log", "")))
        shutil.rmtree(work, ignore_errors=True)

    seconds = time.monotonic() - started
    print("tour: %d of %d steps done in %.1f s" % (done, len(STEPS), seconds))
    if args.out:
        print("tour: screenshots and logs are in %s" % out)
    return 1 if failure else 0


if __name__ == "__main__":
    sys.exit(main())
