"""Faults from outside: busy pages, trickling model servers, full disks, odd texts,
secrets in prompts, logs and files, and a .env in a parent folder."""
import http.server
import io
import json
import logging
import os
import subprocess
import sys
import textwrap
import threading
import time
import types

import pytest

from tarvolab_framework.core import ai_analysis_report, ai_report_generator, safe_io, secrets
from tarvolab_framework.core.ai_providers.base import AIProviderError
from tarvolab_framework.core.ai_providers.remote import OllamaProvider
from tarvolab_framework.core.locmender import Locmender
from tarvolab_framework.core.soft_assertion_hooks import (after_scenario_soft_assertions,
                                                          before_scenario_soft_assertions)
from tarvolab_framework.integrations.behave_hooks import JiraXrayHooks

CHROMIUM = os.environ.get("TARVO_CHROMIUM_EXECUTABLE", "")
real_chromium = pytest.mark.skipif(not CHROMIUM, reason="TARVO_CHROMIUM_EXECUTABLE is not set")
HALF_EMOJI = "\ud83d"


@pytest.fixture(autouse=True)
def clean_env(monkeypatch):
    for name in list(os.environ):
        if secrets._rules()._is_secret_name(name):
            monkeypatch.delenv(name)
    secrets.forget_registered_secrets()
    yield
    secrets.forget_registered_secrets()


# --- busy pages ---------------------------------------------------------------------

BUSY_SCRIPT = textwrap.dedent("""
    import os, time
    from playwright.sync_api import sync_playwright
    from tarvolab_framework.core import secrets
    from tarvolab_framework.core.element_locator import ElementLocator, ElementNotFoundError
    from tarvolab_framework.core.page_eval import PageUnresponsiveError, bounded_evaluate

    with sync_playwright() as p:
        browser = p.chromium.launch(executable_path=os.environ["TARVO_CHROMIUM_EXECUTABLE"])
        page = browser.new_page()
        page.set_content('<p>hola</p><input id="pw" type="password"><button id="go">Ir</button>'
                         '<script>document.getElementById("pw").addEventListener("input", e =>'
                         ' e.target.setAttribute("value", e.target.value))</script>')
        locator = ElementLocator()
        # What is typed into a password field is masked from then on, also in the
        # HTML the healing captures when the page mirrors it into the attribute.
        locator.fill(page, "#pw", "Tecleado-9876")
        assert secrets.mask("x Tecleado-9876 y") == "x ****** y"
        html = locator.locmender._capture_relevant_html(page)
        assert 'value="******"' in html and "Tecleado-9876" not in html, html
        assert bounded_evaluate(page.locator("#go"), "el => el.textContent") == "Ir"

        page.evaluate("() => setTimeout(() => { while (true) {} }, 50)")
        time.sleep(0.3)
        start = time.monotonic()
        try:
            locator.click(page, "#missing")
        except ElementNotFoundError as exc:
            print("NOT FOUND", round(time.monotonic() - start, 1))
        start = time.monotonic()
        try:
            bounded_evaluate(page, "() => document.body.innerHTML")
        except PageUnresponsiveError as exc:
            print("UNRESPONSIVE", round(time.monotonic() - start, 1))
        html = locator.locmender._capture_relevant_html(page)
        print("CAPTURE", html[:7], round(time.monotonic() - start, 1))
        page.close()
        browser.close()
""")


@real_chromium
def test_healing_on_a_busy_page_returns(tmp_path):
    env = dict(os.environ, SELF_HEALING_ENABLED="true", AI_PROVIDER="local", LOCATOR_TIMEOUT="300",
               PAGE_EVALUATION_TIMEOUT="1000", PYTHONIOENCODING="utf-8")
    script = tmp_path / "busy.py"
    script.write_text(BUSY_SCRIPT, encoding="utf-8")
    proc = subprocess.run([sys.executable, str(script)], env=env, cwd=tmp_path, capture_output=True,
                          text=True, timeout=90)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    lines = {line.split()[0]: line.split() for line in proc.stdout.splitlines() if line.split()}
    # Locator wait (0.3 s) plus one bounded probe (1 s), not for ever.
    assert float(lines["NOT"][-1]) < 5, proc.stdout
    assert "la página no responde en 1000 ms" in proc.stdout
    assert float(lines["UNRESPONSIVE"][-1]) < 3, proc.stdout
    # The HTML capture gives its error marker instead of hanging.
    assert lines["CAPTURE"][1] == "<error>", proc.stdout


# --- model calls ----------------------------------------------------------------------


class _Server:
    """A small HTTP server on 127.0.0.1 whose POST handler is given."""

    def __init__(self, handle_post):
        outer = self
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):  # noqa: N802 - name of the base class
                length = int(self.headers.get("Content-Length") or 0)
                outer.requests.append((dict(self.headers), self.rfile.read(length)))
                handle_post(self)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def _trickle(handler):
    body = json.dumps({"response": "#ok"}).encode()
    handler.send_response(200)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    try:
        for byte in body:
            handler.wfile.write(bytes([byte]))
            handler.wfile.flush()
            time.sleep(0.5)
    except OSError:
        pass  # the client hung up at its deadline


def test_provider_timeout_bounds_the_whole_call(monkeypatch):
    server = _Server(_trickle)
    try:
        monkeypatch.setenv("OLLAMA_BASE_URL", f"http://127.0.0.1:{server.port}")
        monkeypatch.setenv("AI_PROVIDER_TIMEOUT", "1")
        provider = OllamaProvider()
        start = time.monotonic()
        with pytest.raises(AIProviderError, match="tiempo total agotado"):
            provider.generate("prompt")
        assert time.monotonic() - start < 2.5
    finally:
        server.close()


def _json_error(handler):
    body = b'{"error": "modelo no encontrado"}'
    handler.send_response(404)
    handler.send_header("Content-Type", "application/json")
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    handler.wfile.write(body)


def test_base_url_password_is_sent_as_basic_auth_and_never_shown(monkeypatch):
    server = _Server(_json_error)
    try:
        monkeypatch.setenv("OLLAMA_BASE_URL", f"http://bob:Cl4ve-Ollama@127.0.0.1:{server.port}")
        provider = OllamaProvider()
        assert "Cl4ve-Ollama" not in repr(provider) and "bob:******@" in repr(provider)
        with pytest.raises(AIProviderError) as info:
            provider.generate("prompt")
        assert "Cl4ve-Ollama" not in str(info.value) and "modelo no encontrado" in str(info.value)
        headers, _ = server.requests[0]
        assert headers["Authorization"].startswith("Basic ")
    finally:
        server.close()
    # Nobody listening now: the connection failure does not show it either.
    with pytest.raises(AIProviderError) as info:
        OllamaProvider().generate("prompt")
    assert "Cl4ve-Ollama" not in str(info.value)


def test_prompt_reaches_the_provider_masked(monkeypatch):
    monkeypatch.setenv("TEST_PASSWORD", "Sup3rSecreto!")
    monkeypatch.setenv("MY_SERVICE_TOKEN", "tok-abcdef")
    monkeypatch.setenv("ANTHROPIC_MAX_TOKENS", "1024")
    seen = []
    healer = Locmender()
    healer._provider = types.SimpleNamespace(generate=lambda prompt, temperature: seen.append(prompt) or "#x")
    healer._call_gemini('Paso: escribo "Sup3rSecreto!" con tok-abcdef, 1024 filas\n'
                        '<input type="password" value="otra-clave">')
    assert seen == ['Paso: escribo "******" con ******, 1024 filas\n<input type="password" value="******">']


# --- files and console ----------------------------------------------------------------


def _failed_scenario(message):
    step = types.SimpleNamespace(keyword="Then", name="it fails", status="failed", line=3, error_message=message)
    feature = types.SimpleNamespace(name="F", filename="f.feature")
    return types.SimpleNamespace(name="S", feature=feature, status="failed", steps=[step], tags=[],
                                 duration=0.1, line=2)


def test_results_files_are_valid_masked_utf8(tmp_path, monkeypatch):
    monkeypatch.setenv("TEST_PASSWORD", "Sup3rSecreto!")
    monkeypatch.setenv("XRAY_RESULTS_FILE", str(tmp_path / "xray.json"))
    monkeypatch.setenv("HTML_REPORTS_DIR", str(tmp_path / "html"))
    scenario = _failed_scenario('cortado ' + HALF_EMOJI + ' Locator.fill("Sup3rSecreto!")')
    hooks = JiraXrayHooks()
    hooks.after_scenario(types.SimpleNamespace(), scenario)
    hooks.after_all(None)
    data = json.loads((tmp_path / "xray.json").read_text(encoding="utf-8"))
    assert data["tests"][0]["comment"] == 'Paso fallido: Then it fails\ncortado ? Locator.fill("******")'
    report = ai_analysis_report.AIAnalysisReport()
    report.record_scenario(scenario)
    report.generate()
    for name in ("ai_analysis_report.json", "ai_analysis_report.html"):
        text = (tmp_path / "html" / name).read_text(encoding="utf-8")
        assert "Sup3rSecreto!" not in text and "cortado ?" in text


def test_healing_report_masks_typed_passwords(tmp_path, monkeypatch):
    monkeypatch.setenv("HTML_REPORTS_DIR", str(tmp_path))
    secrets.register_secret("Escrita-4321")
    entry = {"type": "self_healing", "status": "failed", "message": "m", "step": 'escribo "Escrita-4321"',
             "scenario": "S", "feature": "F", "timestamp": "t"}
    manager = types.SimpleNamespace(get_healing_report_entries=lambda: [entry],
                                    get_healing_summary=lambda: {"total_attempts": 1, "healings": [entry]})
    path = ai_report_generator.AIReportGenerator().generate_report(manager)
    text = open(path, encoding="utf-8").read()
    assert "Escrita-4321" not in text and "******" in text


FULL_DISK_SCRIPT = textwrap.dedent("""
    import resource, signal, sys
    from tarvolab_framework.core import safe_io
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
    try:
        safe_io.atomic_write_text(sys.argv[1], "x" * 100000)
    except OSError as exc:
        print("FAILED", exc.errno)
""")


def test_a_write_failing_part_way_keeps_the_previous_file(tmp_path):
    target = tmp_path / "results.json"
    safe_io.atomic_write_text(target, '{"previous": true}\n')
    os.chmod(target, 0o644)
    proc = subprocess.run([sys.executable, "-c", FULL_DISK_SCRIPT, str(target)], capture_output=True, text=True,
                          timeout=60)
    assert proc.stdout.startswith("FAILED 27"), proc.stdout + proc.stderr  # EFBIG
    assert target.read_text() == '{"previous": true}\n'
    assert [p.name for p in tmp_path.iterdir()] == ["results.json"]  # no temporary file left
    # A rewrite keeps the file's mode (mkstemp alone would make it private).
    safe_io.atomic_write_text(target, "{}")
    assert os.stat(target).st_mode & 0o777 == 0o644


def test_soft_assertion_summary_survives_half_an_emoji(monkeypatch):
    raw = io.BytesIO()
    monkeypatch.setattr(sys, "stdout", io.TextIOWrapper(raw, encoding="utf-8", errors="strict"))
    context = types.SimpleNamespace()
    scenario = types.SimpleNamespace(name="S " + HALF_EMOJI)
    before_scenario_soft_assertions(context, scenario)
    context.soft_assert(False, "texto cortado " + HALF_EMOJI)
    after_scenario_soft_assertions(context, scenario)
    sys.stdout.flush()
    assert "texto cortado ?" in raw.getvalue().decode("utf-8")
    assert context._soft_assertion_failed_scenarios_count == 1


def test_framework_log_records_are_masked(monkeypatch, caplog):
    monkeypatch.setenv("DB_PASSWORD", "pg-secret-77")
    secrets.install_log_masking()
    with caplog.at_level(logging.INFO, logger="tarvolab_framework"):
        logging.getLogger("tarvolab_framework.core.element_locator").info("conexión %s", "pg-secret-77")
    assert caplog.messages == ["conexión ******"]


# --- .env -------------------------------------------------------------------------------


def test_parent_dotenv_is_named_and_cannot_choose_the_browser(tmp_path, monkeypatch, capsys):
    from tarvolab_framework.core.runwright import FrameworkConfig

    (tmp_path / ".env").write_text("TARVO_CHROMIUM_EXECUTABLE=/bin/false\nE2E_FROM_PARENT=yes\n")
    project = tmp_path / "project"
    project.mkdir()
    monkeypatch.chdir(project)
    monkeypatch.setenv("TARVO_CHROMIUM_EXECUTABLE", "/usr/bin/true-browser")
    monkeypatch.delenv("E2E_FROM_PARENT", raising=False)
    FrameworkConfig()
    out = capsys.readouterr().out
    assert f"📄 Variables cargadas desde {tmp_path / '.env'}" in out
    assert "⚠️ TARVO_CHROMIUM_EXECUTABLE de" in out
    assert os.environ["TARVO_CHROMIUM_EXECUTABLE"] == "/usr/bin/true-browser"
    assert os.environ["E2E_FROM_PARENT"] == "yes"
    # Not set before: stays unset.
    monkeypatch.delenv("TARVO_CHROMIUM_EXECUTABLE")
    FrameworkConfig()
    assert "TARVO_CHROMIUM_EXECUTABLE" not in os.environ
    # The working directory's own .env may set it.
    (project / ".env").write_text("TARVO_CHROMIUM_EXECUTABLE=/opt/own/chromium\n")
    FrameworkConfig()
    assert os.environ["TARVO_CHROMIUM_EXECUTABLE"] == "/opt/own/chromium"
    assert f"📄 Variables cargadas desde {project / '.env'}" in capsys.readouterr().out
