"""Drives the demo patch program under Xvfb, in a Wine virtual desktop that
draws the windows' caption bars: both targets patched, the reports printed,
and a screenshot of each window, cropped to it, saved and named.
Usage: demo_drive.py PROGRAM GAME DATA OUT"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(__file__))
from wine_session import WineSession, encode_hex  # noqa: E402


def show(label, data):
    print("  %s: %s" % (label, data.decode("gbk", "replace").replace("\r\n", " / ")))


def rect(reply):
    return tuple(int(v) for v in reply.split()[1:5])


def main():
    program, game, data, out = sys.argv[1:5]
    shots = []

    def shoot(session, name, window_rect):
        path = os.path.join(out, name)
        session.screenshot(path, window_rect)
        shots.append(path)

    with WineSession(desktop=True) as session:
        # The targets sit where a player's game would, C:\Games\SkyRace, so
        # that the pictures show no folder of this machine; they come back
        # to OUT afterwards, with their backups.
        game_folder = os.path.join(session.prefix, "drive_c", "Games", "SkyRace")
        shutil.rmtree(game_folder, ignore_errors=True)
        os.makedirs(game_folder)
        placed = []
        for path in (game, data):
            shutil.copy(path, game_folder)
            placed.append((os.path.join(game_folder, os.path.basename(path)), path,
                           "C:\\Games\\SkyRace\\" + os.path.basename(path)))
        driver = session.driver()
        driver("start " + session.wine_path(program))
        if driver("main 30000") != "main":
            print("the patch program did not open its window")
            return 1
        print("window open:")
        show("caption", driver.text("caption"))
        show("status", driver.text("get 1113"))
        show("panel", driver.text("get 1112"))
        shoot(session, "main-window.png", rect(driver("rect")))
        driver("click 3")
        driver("owned 10000")
        driver("sleep 300")
        shoot(session, "about-window.png", rect(driver("ownedrect")))
        driver("answer 1")
        for number, (_, _, windows_path) in enumerate(placed, 1):
            driver("set 2222 " + encode_hex(windows_path.encode("gbk")))
            driver("click 1")
            reply = driver("owned 20000").split(" ")
            if reply[0] != "owned":
                print("no report for target %d" % number)
                return 1
            print("target %d:" % number)
            show("report", bytes.fromhex(reply[2]))
            driver("sleep 300")
            shoot(session, "report-%d.png" % number, rect(driver("ownedrect")))
            driver("answer 1")
            if number == 1:
                driver("sleep 500")
                show("status", driver.text("get 1113"))
                show("start button", driver.text("get 1"))
                shoot(session, "main-window-second-target.png", rect(driver("rect")))
        print("program " + driver("exit 20000"))
        driver.close()
        for inside, outside, _ in placed:
            for suffix in ("", ".bak"):
                if os.path.exists(inside + suffix):
                    shutil.copy(inside + suffix, outside + suffix)
        shutil.rmtree(game_folder, ignore_errors=True)
    print("screenshots, each cropped to its window:")
    for path in shots:
        print("  " + path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
