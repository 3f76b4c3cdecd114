// Loads an HTML page in headless Chromium over the DevTools protocol (on a
// pipe, so no port is opened) and reports, one finding a line:
//   console: <text>      an error on the console, an uncaught exception or a
//                        security (Content Security Policy) error
//   request: <url>       a network request other than the page's own file
//   table: <what>        the table #standings differs from the TSV given
//   tests: <what>        a program's table of tests differs from the TSV of
//                        its run (test, score, wall ms, CPU ms, peak KiB), a
//                        failed test's folded error output does not show
//                        the TSV's stderr line, or an error output is open
// then "ok" or "failed". Exit status 0 when nothing was found, 1 when
// something was, 2 when the browser could not be driven.
//
// node check_page.mjs --chromium PATH --page FILE [--tsv FILE] [--tests FILE]
//                     [--screenshot PNG] [--print-screenshot PNG]
//
// --tests takes the TSV of one program's run (grade-suite --tsv), whose
// report has that program's section alone.
//
// --screenshot writes the whole page as a browser shows it; --print-screenshot
// the page as printed (print styles) and seen without colour.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

function options(argv) {
  const o = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith('--') || i + 1 >= argv.length) throw new Error(`bad argument ${argv[i]}`);
    o[argv[i].slice(2)] = argv[i + 1];
  }
  if (!o.chromium || !o.page) throw new Error('--chromium and --page are needed');
  return o;
}

// The DevTools protocol on Chromium's descriptors 3 (commands) and 4
// (replies and events), each message JSON ended by a NUL byte.
class Browser {
  constructor(path) {
    this.profile = mkdtempSync(join(tmpdir(), 'check-page-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-extensions', '--disable-default-apps', '--disable-dev-shm-usage', '--hide-scrollbars',
      '--window-size=1200,900',
      `--user-data-dir=${this.profile}`, '--remote-debugging-pipe'];
    // Chromium's own sandbox cannot start as root; elsewhere it stays on.
    if (process.geteuid() === 0) args.push('--no-sandbox');
    args.push('about:blank');
    this.child = spawn(path, args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
    this.stderr = '';
    this.child.stderr.on('data', (d) => { this.stderr += d; });
    this.closing = false;
    this.exited = new Promise((res) => this.child.on('exit', (code, signal) => {
      if (!this.closing) {
        console.log(`browser: exited (${signal ?? code}) before the page was checked\n${this.stderr}`);
        rmSync(this.profile, { recursive: true, force: true });
        process.exit(2);
      }
      res();
    }));
    // A pipe that breaks is the browser gone: its exit says so.
    this.child.stdio[3].on('error', () => {});
    this.child.stdio[4].on('error', () => {});
    this.child.on('error', (e) => {
      console.log(`browser: cannot start ${path}: ${e.message}`);
      rmSync(this.profile, { recursive: true, force: true });
      process.exit(2);
    });
    this.next = 0;
    this.pending = new Map();
    this.listeners = [];
    let buffer = Buffer.alloc(0);
    this.child.stdio[4].on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (let end; (end = buffer.indexOf(0)) >= 0; buffer = buffer.subarray(end + 1)) {
        const m = JSON.parse(buffer.subarray(0, end).toString('utf8'));
        if (m.id !== undefined && this.pending.has(m.id)) {
          const { res, rej } = this.pending.get(m.id);
          this.pending.delete(m.id);
          if (m.error) rej(new Error(`${m.error.message} (${m.error.code})`)); else res(m.result);
        } else {
          for (const l of this.listeners) l(m);
        }
      }
    });
  }

  send(method, params = {}, sessionId = undefined) {
    return new Promise((res, rej) => {
      const id = ++this.next;
      this.pending.set(id, { res, rej });
      this.child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    });
  }

  on(listener) { this.listeners.push(listener); }

  async close() {
    this.closing = true;
    try {
      await Promise.race([this.send('Browser.close'), new Promise((r) => setTimeout(r, 3000))]);
    } catch { /* it may be gone already */ }
    const killer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(killer);
    rmSync(this.profile, { recursive: true, force: true });
  }
}

// The TSV's rows, comment lines left out.
function tsvRows(text) {
  return text.split('\n').filter((l) => l !== '' && !l.startsWith('#')).map((l) => l.split('\t'));
}

async function main() {
  const o = options(process.argv.slice(2));
  const pageUrl = pathToFileURL(resolve(o.page)).href;
  const findings = [];
  const browser = new Browser(o.chromium);
  const guard = setTimeout(() => {
    console.log(`browser: no answer within 60 s\n${browser.stderr}`);
    browser.child.kill('SIGKILL');
    process.exit(2);
  }, 60000);
  try {
    const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
    let loaded;
    const load = new Promise((res) => { loaded = res; });
    // The findings are of the page alone: the emulations for the screenshots
    // make requests of their own (a data: URL of a colour filter).
    let watching = true;
    browser.on((m) => {
      if (m.sessionId !== sessionId || !watching) return;
      const p = m.params;
      if (m.method === 'Page.loadEventFired') loaded();
      else if (m.method === 'Runtime.consoleAPICalled' && (p.type === 'error' || p.type === 'assert'))
        findings.push(`console: ${p.args.map((a) => a.value ?? a.description).join(' ')}`);
      else if (m.method === 'Runtime.exceptionThrown')
        findings.push(`console: ${p.exceptionDetails.exception?.description ?? p.exceptionDetails.text}`);
      else if (m.method === 'Log.entryAdded' && p.entry.level === 'error')
        findings.push(`console: ${p.entry.text}`);
      else if (m.method === 'Network.requestWillBeSent' && p.request.url !== pageUrl)
        findings.push(`request: ${p.request.url}`);
    });
    for (const domain of ['Page', 'Runtime', 'Network', 'Log']) await browser.send(`${domain}.enable`, {}, sessionId);
    await browser.send('Page.navigate', { url: pageUrl }, sessionId);
    await load;
    // Whatever the page would still ask for or complain about after its
    // load event, let it.
    await new Promise((r) => setTimeout(r, 300));

    if (o.tsv) {
      const want = tsvRows(readFileSync(o.tsv, 'utf8'));
      const { result } = await browser.send('Runtime.evaluate', {
        expression: `[...document.querySelectorAll('#standings tr')].map(tr => [...tr.cells].map(c => c.textContent))`,
        returnByValue: true,
      }, sessionId);
      const got = result.value;
      if (got.length === 0) findings.push('table: the page has no #standings table');
      else if (got.length !== want.length) findings.push(`table: ${got.length} rows, the TSV has ${want.length}`);
      for (let i = 0; i < Math.min(got.length, want.length); i++)
        if (JSON.stringify(got[i]) !== JSON.stringify(want[i]))
          findings.push(`table: row ${i + 1} is ${JSON.stringify(got[i])}, the TSV's ${JSON.stringify(want[i])}`);
    }

    if (o.tests) {
      const want = tsvRows(readFileSync(o.tests, 'utf8')).slice(1);
      const { result } = await browser.send('Runtime.evaluate', {
        expression: `[...document.querySelectorAll('table.tests tbody tr')].map(tr => ({
          errors: tr.classList.contains('errors'),
          cells: [...tr.cells].map(c => c.textContent),
          summary: tr.querySelector('details summary code')?.textContent ?? null,
          open: tr.querySelector('details')?.open ?? false,
          shown: tr.querySelector('details pre')?.checkVisibility() ?? false,
        }))`,
        returnByValue: true,
      }, sessionId);
      const rows = result.value;
      const tests = rows.filter((r) => !r.errors);
      if (tests.length !== want.length) findings.push(`tests: ${tests.length} rows, the TSV has ${want.length}`);
      for (let i = 0, k = 0; i < Math.min(tests.length, want.length); i++, k++) {
        const [test, , , score, , , wall, cpu, peak, , , status, stderr] = want[i];
        while (rows[k].errors) k++;
        const c = rows[k].cells;
        const got = [c[0], c[2], c[6], c[7], c[8]], expected = [test, score, wall, cpu, peak];
        if (JSON.stringify(got) !== JSON.stringify(expected))
          findings.push(`tests: row ${i + 1} is ${JSON.stringify(got)}, the TSV's ${JSON.stringify(expected)}`);
        const below = rows[k + 1]?.errors ? rows[k + 1] : null;
        if (status !== '0' && below === null) findings.push(`tests: test ${test} failed, and no error output follows`);
        if (status === '0' && below !== null) findings.push(`tests: test ${test} ran well, yet shows an error output`);
        if (below !== null && stderr !== '') {
          const s = below.summary ?? '';
          if (!(s === stderr || (s.endsWith('...') && stderr.startsWith(s.slice(0, -3)))))
            findings.push(`tests: test ${test} shows ${JSON.stringify(s)}, the TSV's stderr ${JSON.stringify(stderr)}`);
          if (below.open || below.shown) findings.push(`tests: the error output of test ${test} is not folded`);
        }
      }
    }

    watching = false;
    const shoot = async (file) => {
      const { cssContentSize: size } = await browser.send('Page.getLayoutMetrics', {}, sessionId);
      const { data } = await browser.send('Page.captureScreenshot', {
        format: 'png', captureBeyondViewport: true,
        clip: { x: 0, y: 0, width: Math.ceil(size.width), height: Math.ceil(size.height), scale: 1 },
      }, sessionId);
      writeFileSync(file, Buffer.from(data, 'base64'));
    };
    if (o.screenshot) await shoot(o.screenshot);
    if (o['print-screenshot']) {
      await browser.send('Emulation.setEmulatedMedia', { media: 'print' }, sessionId);
      await browser.send('Emulation.setEmulatedVisionDeficiency', { type: 'achromatopsia' }, sessionId);
      await shoot(o['print-screenshot']);
    }
  } catch (e) {
    console.log(`browser: ${e.message}\n${browser.stderr}`);
    await browser.close();
    process.exit(2);
  }
  clearTimeout(guard);
  await browser.close();
  for (const f of findings) console.log(f);
  console.log(findings.length === 0 ? 'ok' : 'failed');
  process.exit(findings.length === 0 ? 0 : 1);
}

main().catch((e) => {
  console.log(`browser: ${e.message}`);
  process.exit(2);
});
