// Loads an HTML page in headless Chromium over the DevTools protocol (on a
// pipe, so no port is opened) and reports, one finding a line:
//   console: <text>      an error on the console, an uncaught exception or a
//                        security (Content Security Policy) error
//   request: <url>       a network request other than the page's own file
//   table: <what>        the page's standings differ from the TSV given: the
//                        table #standings by its columns named as the TSV's
//                        (rank, program, total, note), the scores of each
//                        test by the table #scores (a row a test, a column a
//                        program in rank order, and how many solved it)
//   layout: <what>       in a window 1400 px wide: the page scrolls sideways,
//                        a text runs past its box, the rows of #standings
//                        or of #scores differ in height, or a note of
//                        #standings is cut off-screen
//   sort: <what>         a table[data-sortable] that its script did not make
//                        sortable, or one that a click on a heading
//                        (data-sort) left unsorted, the wrong way round, or
//                        that the first heading does not put back in order
//   tests: <what>        a program's table of tests differs from the TSV of
//                        its run (test, score, wall ms, CPU ms, peak KiB), a
//                        failed test's folded error output does not show
//                        the TSV's stderr line, or an error output is open
// then "ok" or "failed". Exit status 0 when nothing was found, 1 when
// something was, 2 when the browser could not be driven.
//
// node check_page.mjs --chromium PATH --page FILE [--tsv FILE] [--tests FILE]
//                     [--scripts off] [--screenshot PNG] [--print-screenshot PNG]
//
// --scripts off loads the page with scripts disabled, as a reader without
// JavaScript sees it: every check but the sorting's.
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

const windowWidth = 1400;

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
      `--window-size=${windowWidth},900`,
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
    const scripts = o.scripts !== 'off';
    if (!scripts) await browser.send('Emulation.setScriptExecutionDisabled', { value: true }, sessionId);
    await browser.send('Page.navigate', { url: pageUrl }, sessionId);
    await load;
    // Whatever the page would still ask for or complain about after its
    // load event, let it.
    await new Promise((r) => setTimeout(r, 300));

    const evaluate = async (expression) => {
      const { result, exceptionDetails } = await browser.send('Runtime.evaluate', { expression, returnByValue: true },
        sessionId);
      if (exceptionDetails) throw new Error(`evaluating: ${exceptionDetails.exception?.description}`);
      return result.value;
    };

    if (o.tsv) {
      const want = tsvRows(readFileSync(o.tsv, 'utf8'));
      const got = await evaluate(`(() => {
        const text = (t) => t ? [...t.tBodies[0].rows].map(tr => [...tr.cells].map(c => c.textContent)) : null;
        const heads = (t) => t ? [...t.tHead.rows[0].cells].map(c => c.textContent.trim().toLowerCase()) : null;
        const s = document.getElementById('scores'), t = document.getElementById('standings');
        return { heads: heads(t), rows: text(t), scoreHeads: heads(s), scores: text(s),
          programs: s ? [...s.tHead.rows[0].cells].flatMap((c, i) => c.classList.contains('p') ? [i] : []) : [] };
      })()`);
      const [head, ...rows] = want;
      if (got.rows === null) findings.push('table: the page has no #standings table');
      else {
        if (got.rows.length !== rows.length) findings.push(`table: ${got.rows.length} rows, the TSV has ${rows.length}`);
        const n = Math.min(got.rows.length, rows.length);
        const tests = got.scores === null ? [] : got.scores;
        const testCol = got.scoreHeads?.indexOf('test') ?? -1, solvedCol = got.scoreHeads?.indexOf('solved by') ?? -1;
        const names = got.scoreHeads === null ? [] : got.programs;
        if (got.scores !== null && head.some((name) => /^[0-9]+$/.test(name)) && names.length !== rows.length)
          findings.push(`table: #scores has ${names.length} programs, the TSV ${rows.length}`);
        head.forEach((name, col) => {
          const at = got.heads.indexOf(name);
          if (at >= 0) {
            for (let i = 0; i < n; i++)
              if (got.rows[i][at] !== rows[i][col])
                findings.push(`table: row ${i + 1}'s ${name} is ${JSON.stringify(got.rows[i][at])}, ` +
                  `the TSV's ${JSON.stringify(rows[i][col])}`);
          } else if (/^[0-9]+$/.test(name)) {
            const row = tests.find((r) => testCol >= 0 && r[testCol] === name);
            if (row === undefined) { findings.push(`table: test ${name} has no row in #scores`); return; }
            for (let i = 0; i < Math.min(n, names.length); i++)
              if (row[names[i]] !== rows[i][col])
                findings.push(`table: row ${i + 1}'s score of test ${name} is ${JSON.stringify(row[names[i]])}, ` +
                  `the TSV's ${JSON.stringify(rows[i][col])}`);
            const solved = String(rows.filter((r) => r[col] === '10').length);
            if (solvedCol < 0 || row[solvedCol] !== solved)
              findings.push(`table: test ${name} is solved by ${JSON.stringify(row[solvedCol])}, by the TSV ${solved}`);
          } else findings.push(`table: the TSV's column ${name} is not in the page`);
        });
      }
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

    findings.push(...(await evaluate(`(() => {
      const f = [], de = document.documentElement;
      if (de.scrollWidth > de.clientWidth)
        f.push(\`layout: the page is \${de.scrollWidth} px wide in a window of \${de.clientWidth}\`);
      // A text wider than its box runs over what stands beside it.
      for (const el of document.querySelectorAll('h1, h2, p, li, td, th, figcaption')) {
        if (getComputedStyle(el).overflowX !== 'visible' || el.scrollWidth <= el.clientWidth + 1) continue;
        f.push(\`layout: a \${el.tagName.toLowerCase()} runs \${el.scrollWidth - el.clientWidth} px past its box: \` +
          JSON.stringify(el.textContent.slice(0, 60)));
      }
      for (const id of ['standings', 'scores']) {
        const t = document.getElementById(id);
        const h = t ? [...t.tBodies[0].rows].map((r) => r.getBoundingClientRect().height) : [];
        if (h.length > 0 && Math.max(...h) - Math.min(...h) > 1)
          f.push(\`layout: the rows of #\${id} are \${Math.min(...h)} to \${Math.max(...h)} px tall\`);
      }
      const t = document.getElementById('standings');
      const col = t ? [...t.tHead.rows[0].cells].findIndex((c) => c.textContent.trim().toLowerCase() === 'note') : -1;
      if (col >= 0) [...t.tBodies[0].rows].forEach((r, i) => {
        const c = r.cells[col], b = c.getBoundingClientRect();
        if (b.right > de.clientWidth + 0.5)
          f.push(\`layout: the note of row \${i + 1} ends at \${b.right} px, past the window's \${de.clientWidth}\`);
        else if (c.textContent !== '' && (b.width < Math.min(200, c.scrollWidth) || !c.checkVisibility()))
          f.push(\`layout: the note of row \${i + 1} shows \${b.width} px of its \${c.scrollWidth}\`);
      });
      return f;
    })()`)));

    // Each sortable column clicked twice, as a person clicks it; then the
    // first, which must bring back the page's order.
    const tables = await evaluate(`[...document.querySelectorAll('table[data-sortable]')].map((t) => ({
      id: t.id, sortable: t.classList.contains('sortable'), rows: [...t.tBodies[0].rows].map((r) => r.textContent),
      columns: [...t.tHead.rows[0].cells].flatMap((c, i) => c.hasAttribute('data-sort') ? [i] : []) }))`);
    const click = async (id, col) => {
      const at = await evaluate(`(() => {
        const th = document.getElementById('${id}').tHead.rows[0].cells[${col}];
        th.scrollIntoView({ block: 'center', inline: 'center' });
        const b = th.getBoundingClientRect(), x = b.left + b.width / 2, y = b.top + b.height / 2;
        return th.contains(document.elementFromPoint(x, y)) ? { x, y } : null;
      })()`);
      if (at === null) return false;
      for (const type of ['mouseMoved', 'mousePressed', 'mouseReleased'])
        await browser.send('Input.dispatchMouseEvent', { type, x: at.x, y: at.y, button: 'left', clickCount: 1 },
          sessionId);
      return true;
    };
    const state = (id, col) => evaluate(`(() => {
      const t = document.getElementById('${id}'), th = t.tHead.rows[0].cells[${col}];
      return { name: th.textContent, sort: th.getAttribute('aria-sort'),
        rows: [...t.tBodies[0].rows].map((r) => r.textContent),
        keys: [...t.tBodies[0].rows].map((r) => {
          const c = r.cells[${col}], v = c.dataset.v ?? c.textContent, x = Number(v);
          return v !== '' && !isNaN(x) ? x : v;
        }) };
    })()`);
    const sorted = (keys, up) => keys.every((k, i) => i === 0 ||
      (typeof k === 'number' && typeof keys[i - 1] === 'number' ? k - keys[i - 1]
        : String(k).localeCompare(String(keys[i - 1]))) * (up ? 1 : -1) >= 0);
    if (!scripts && tables.some((t) => t.sortable)) findings.push('sort: a script ran with scripts off');
    for (const t of scripts ? tables : []) {
      if (!t.sortable) { findings.push(`sort: #${t.id} is not sortable: its script did not run`); continue; }
      for (const col of t.columns) {
        let before = null;
        for (let k = 0; k < 2; k++) {
          if (!(await click(t.id, col))) { findings.push(`sort: #${t.id}'s heading ${col + 1} cannot be clicked`); break; }
          const s = await state(t.id, col);
          if (s.sort !== 'ascending' && s.sort !== 'descending')
            findings.push(`sort: #${t.id} by ${JSON.stringify(s.name)} says it is sorted ${s.sort}`);
          else if (!sorted(s.keys, s.sort === 'ascending'))
            findings.push(`sort: #${t.id} by ${JSON.stringify(s.name)} ${s.sort}: ${JSON.stringify(s.keys)}`);
          if (before !== null && before === s.sort)
            findings.push(`sort: #${t.id} by ${JSON.stringify(s.name)} stays ${s.sort} on a second click`);
          before = s.sort;
        }
      }
      if (t.columns.length > 0) {
        for (let k = 0; k < 2 && (await state(t.id, t.columns[0])).sort !== 'ascending'; k++)
          await click(t.id, t.columns[0]);
        const s = await state(t.id, t.columns[0]);
        const moved = s.rows.findIndex((row, i) => row !== t.rows[i]);
        if (moved >= 0) findings.push(`sort: #${t.id} by ${JSON.stringify(s.name)} ascending is not the page's order ` +
          `from row ${moved + 1}`);
      }
    }
    await evaluate('document.activeElement?.blur(); window.scrollTo(0, 0)');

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
