# The two dialog templates, one row per control, as the windows are laid out.
# ui/make_dialog_templates.py packs them into DLGTEMPLATEEX resources.
# Control ids are the names of ui/resource.h and ui/control_ids.h,
# which the C++ shares; styles
# are the Win32 names (winuser.h, commctrl.h) with their values.
#
# Classes: "Button", "Edit" and "Static" are stored as the predefined class
# numbers 0x0080, 0x0081, 0x0082; any other class by name. A text given as an
# int is a resource number (0xFFFF then the number).
import os
import re

_here = os.path.dirname(os.path.abspath(__file__))
for _header_path in (os.path.join(_here, "resource.h"), os.path.join(_here, "control_ids.h")):
    with open(_header_path) as _header:
        globals().update((name, int(value)) for name, value in re.findall(r"#define (\w+) (\d+)", _header.read()))
IDC_STATIC = 65535  # a control the program never addresses (-1)
IDOK = 1  # the About window's OK button

# Window styles
WS_POPUP, WS_CHILD, WS_VISIBLE = 0x80000000, 0x40000000, 0x10000000
WS_CAPTION, WS_BORDER, WS_VSCROLL, WS_SYSMENU = 0x00C00000, 0x00800000, 0x00200000, 0x00080000
WS_GROUP, WS_MINIMIZEBOX, WS_TABSTOP = 0x00020000, 0x00020000, 0x00010000
# Dialog styles
DS_ABSALIGN, DS_SYSMODAL, DS_3DLOOK, DS_SETFONT = 0x01, 0x02, 0x04, 0x40
DS_MODALFRAME, DS_SETFOREGROUND, DS_CENTER = 0x80, 0x200, 0x800
# Extended styles
WS_EX_DLGMODALFRAME, WS_EX_NOPARENTNOTIFY, WS_EX_ACCEPTFILES = 0x01, 0x04, 0x10
WS_EX_TRANSPARENT, WS_EX_TOOLWINDOW, WS_EX_CLIENTEDGE, WS_EX_STATICEDGE = 0x20, 0x80, 0x200, 0x20000
# Control styles
BS_PUSHBUTTON, BS_DEFPUSHBUTTON, BS_AUTOCHECKBOX = 0x0, 0x1, 0x3
ES_CENTER, ES_MULTILINE, ES_AUTOHSCROLL, ES_READONLY = 0x1, 0x4, 0x80, 0x800
SS_LEFT, SS_ICON, SS_SUNKEN = 0x0, 0x3, 0x1000

CHILD = WS_CHILD | WS_VISIBLE
BUTTON = CHILD | WS_TABSTOP | BS_PUSHBUTTON
DEFAULT_BUTTON = CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON
LABEL = CHILD | WS_GROUP | SS_LEFT
READ_ONLY_TEXT = CHILD | WS_VSCROLL | ES_READONLY | ES_MULTILINE

SONG_FONT = (9, 0, 0, 0, "宋体")  # points, weight, italic, character set, face

MAIN_DIALOG = dict(
    id=IDD_MAIN,
    style=WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_CENTER | DS_SETFOREGROUND
    | DS_SETFONT | DS_3DLOOK | DS_SYSMODAL | DS_ABSALIGN,
    exstyle=WS_EX_CLIENTEDGE | WS_EX_ACCEPTFILES, rect=(6, 18, 186, 153), caption="", font=SONG_FONT,
    controls=[
        # id             class                text                        x    y    w    h   style, exstyle
        (IDC_START,       "Button",            "开始(&S)",                 131, 123, 44,  17, DEFAULT_BUTTON, WS_EX_DLGMODALFRAME),
        (IDC_CANCEL,      "Button",            "取消(&C)",                 80,  123, 44,  17, BUTTON, WS_EX_DLGMODALFRAME),
        (IDC_PATH_BOX,    "Edit",              "",                         29,  90,  129, 13, CHILD | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0),
        (IDC_BROWSE,      "Button",            "...",                      158, 90,  17,  13, BUTTON, WS_EX_STATICEDGE),
        (IDC_BACKUP_BOX,  "Button",            "如果可能的话创建文件备份", 29,  104, 129, 9,  CHILD | WS_TABSTOP | BS_AUTOCHECKBOX, WS_EX_TRANSPARENT),
        (IDC_ICON,        "Static",            IDI_PANEL_ICON,             5,   11,  20,  20, CHILD | SS_SUNKEN | SS_ICON, 0),
        (IDC_STATIC,      "Static",            "目标文件：",               29,  80,  49,  8,  LABEL, WS_EX_TRANSPARENT),
        (IDC_PROGRESS,    "msctls_progress32", "Progress1",                84,  143, 102, 10, CHILD, 0),
        (IDC_INFO_PANEL,  "Static",            "#",                        29,  51,  154, 26, LABEL, WS_EX_TRANSPARENT),
        (IDC_ABOUT,       "Button",            "关于(&A)...",              29,  123, 44,  17, BUTTON, WS_EX_DLGMODALFRAME),
        (IDC_STATUS,      "Static",            "#",                        0,   143, 82,  10, LABEL | SS_SUNKEN, 0),
        (IDC_DESCRIPTION, "Edit",              "",                         29,  21,  146, 28, READ_ONLY_TEXT, WS_EX_STATICEDGE | WS_EX_NOPARENTNOTIFY),
        (IDC_TITLE,       "Static",            "#",                        29,  11,  155, 8,  LABEL, WS_EX_TRANSPARENT),
    ])

ABOUT_DIALOG = dict(
    id=IDD_ABOUT,
    style=WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_CENTER | DS_MODALFRAME | DS_SETFONT | DS_SYSMODAL,
    exstyle=WS_EX_CLIENTEDGE | WS_EX_TOOLWINDOW, rect=(0, 0, 156, 103), caption="-={ 关于 }=-", font=SONG_FONT,
    controls=[
        (IDC_STATIC,      "Static",            "MAINICON",                 135, 6,   20,  20, CHILD | SS_SUNKEN | SS_ICON, 0),
        (IDOK,            "Button",            "确定",                     56,  82,  44,  17, DEFAULT_BUTTON, WS_EX_DLGMODALFRAME),
        (IDC_ABOUT_TEXT,  "Edit",              "",                         5,   6,   126, 39, READ_ONLY_TEXT | ES_CENTER, WS_EX_STATICEDGE | WS_EX_NOPARENTNOTIFY),
        (IDC_LINK1,       "Button",            "",                         5,   49,  147, 14, BUTTON, WS_EX_STATICEDGE),
        (IDC_LINK2,       "Button",            "",                         5,   65,  147, 14, BUTTON, WS_EX_STATICEDGE),
    ])

DIALOGS = [MAIN_DIALOG, ABOUT_DIALOG]
