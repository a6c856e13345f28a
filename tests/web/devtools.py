"""Chromium without a screen, driven through its DevTools protocol (Debian's chromium and
python3-websocket): a page opened, scripts evaluated in it, screenshots taken at a size."""
import base64
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

try:
    import websocket
except ImportError:
    # Debian's python3-websocket is for Debian's own python3; another one first on the PATH
    # (pyenv's) lacks it.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != \
            os.path.realpath("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    websocket = None


from station_e2e import Failed  # noqa: E402  (the caller puts tests/e2e on the path)


def chromium_program() -> str:
    return shutil.which("chromium") or shutil.which("chromium-browser") or ""


class Browser:
    """One headless chromium with a profile in `profile`, and its one page."""

    def __init__(self, profile: str, log):
        self.process = subprocess.Popen(
            [chromium_program(), "--headless=new", "--no-sandbox", "--disable-gpu",
             "--no-first-run", "--no-default-browser-check", "--disable-extensions",
             "--disable-background-networking", "--disable-sync", "--disable-component-update",
             "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
             "--disable-backgrounding-occluded-windows", "--hide-scrollbars",
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
             "--user-data-dir=" + profile, "about:blank"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        # Port 0: chromium picks one and writes it into the profile.
        port_file = os.path.join(profile, "DevToolsActivePort")
        until = time.monotonic() + 30
        port = None
        while port is None:
            if self.process.poll() is not None:
                raise Failed("chromium ended at its start: %s" % self.process.returncode)
            if time.monotonic() > until:
                raise Failed("waited 30 s for chromium's DevTools port")
            try:
                with open(port_file) as f:
                    port = int(f.readline())
            except (FileNotFoundError, ValueError):
                time.sleep(0.1)
        self.port = port
        page = None
        while page is None:
            if time.monotonic() > until:
                raise Failed("waited 30 s for chromium's page")
            try:
                with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port,
                                            timeout=5) as r:
                    targets = json.load(r)
                page = next((t for t in targets if t.get("type") == "page"), None)
            except OSError:
                pass
            if page is None:
                time.sleep(0.1)
        self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=30,
                                                  suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.call("Runtime.enable")
        self.call("Page.enable")

    def call(self, method: str, **params):
        self.next_id += 1
        asked = self.next_id
        self.socket.send(json.dumps({"id": asked, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == asked:
                if "error" in message:
                    raise Failed("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression: str):
        """The value of a JavaScript expression in the page (JSON-able)."""
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                      awaitPromise=True)
        if "exceptionDetails" in r:
            raise Failed("in the page: %s: %s" % (expression[:80], r["exceptionDetails"]))
        return r["result"].get("value")

    def errors(self) -> list:
        """What the page threw or logged as an error so far."""
        self.evaluate("0")  # takes the events sent before it
        seen = []
        for e in self.events:
            if e["method"] == "Runtime.exceptionThrown":
                d = e["params"]["exceptionDetails"]
                seen.append(d.get("exception", {}).get("description") or d.get("text"))
            elif e["method"] == "Runtime.consoleAPICalled" and e["params"]["type"] == "error":
                seen.append(" ".join(str(a.get("value", a.get("description")))
                                     for a in e["params"]["args"]))
        return seen

    def open(self, url: str):
        self.call("Page.navigate", url=url)

    def size(self, width: int, height: int, scale: float, mobile: bool):
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=scale, mobile=mobile)

    def screenshot(self, path: str, whole: bool = False):
        params = {"format": "png"}
        if whole:
            # The whole page, as tall as it is, at the width set.
            w, h = self.evaluate("[document.documentElement.clientWidth,"
                                 " document.documentElement.scrollHeight]")
            params.update(captureBeyondViewport=True,
                          clip={"x": 0, "y": 0, "width": w, "height": h, "scale": 1})
        data = self.call("Page.captureScreenshot", **params)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.socket.close()
        except Exception:
            pass
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
