#!/usr/bin/env node
// Plays media in headless Chromium and prints what happened as one JSON
// object on standard output. It serves a folder (--root) or passes every
// request on to a server (--base), on 127.0.0.1 at a free port, next to the
// harness pages and the players from node_modules; a page plays the media
// and reports. Pages (pages/NAME.html, chosen with --page NAME):
//   native  --media PATH: the file in <video> (or <audio>, --audio)
//   mse     --media PATH --type MIME: the file cut into its initialization
//           segment and fragments, each appended to a SourceBuffer
// Another player is one more page that loads its script from /modules/ and
// calls the harness's watch() on its element (see pages/harness.js).
//
//   node play.js --root DIR --page native --media clip.mp4 [--timeout 60]
// Exit status 0 when the page reported (whatever it reported), 1 otherwise.
'use strict';

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');

function parseArguments(argv) {
  const options = { page: 'native', timeout: 60, params: {} };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i];
    const value = argv[i + 1];
    switch (name) {
      case '--root': options.root = value; ++i; break;
      case '--base': options.base = value; ++i; break;
      case '--page': options.page = value; ++i; break;
      case '--timeout': options.timeout = Number(value); ++i; break;
      case '--chromium': options.chromium = value; ++i; break;
      case '--audio': options.params.audio = '1'; break;
      default:
        if (name.startsWith('--') && value !== undefined) {
          options.params[name.slice(2)] = value;
          ++i;
        } else {
          throw new Error('unknown argument ' + name);
        }
    }
  }
  if (!options.root === !options.base) {
    throw new Error('give --root DIR or --base URL');
  }
  return options;
}

const kTypes = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.mp4': 'video/mp4', '.m4s': 'video/iso.segment', '.m4a': 'audio/mp4', '.mpd': 'application/dash+xml',
  '.m3u8': 'application/vnd.apple.mpegurl', '.json': 'application/json', '.map': 'application/json',
};

// A file, or the part a Range header asks for (players of <video> ask so).
function sendFile(request, response, file) {
  fs.stat(file, (error, stat) => {
    if (error || !stat.isFile()) {
      response.writeHead(404).end();
      return;
    }
    const type = kTypes[path.extname(file).toLowerCase()] || 'application/octet-stream';
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range || '');
    let start = 0, end = stat.size - 1, status = 200;
    if (range && (range[1] !== '' || range[2] !== '')) {
      if (range[1] === '') {
        start = Math.max(0, stat.size - Number(range[2]));
      } else {
        start = Number(range[1]);
        end = range[2] === '' ? end : Math.min(end, Number(range[2]));
      }
      if (start > end || start >= stat.size) {
        response.writeHead(416, { 'Content-Range': 'bytes */' + stat.size }).end();
        return;
      }
      status = 206;
    }
    const headers = { 'Content-Type': type, 'Accept-Ranges': 'bytes',
                      'Content-Length': end - start + 1, 'Cache-Control': 'no-store' };
    if (status === 206) {
      headers['Content-Range'] = `bytes ${start}-${end}/${stat.size}`;
    }
    response.writeHead(status, headers);
    if (request.method === 'HEAD') {
      response.end();
      return;
    }
    fs.createReadStream(file, { start, end }).pipe(response);
  });
}

// Inside the folder or nowhere: no ".." out of it.
function within(folder, urlPath) {
  const file = path.normalize(path.join(folder, decodeURIComponent(urlPath)));
  return file === folder || file.startsWith(folder + path.sep) ? file : null;
}

function proxy(base, request, response) {
  const target = new URL(request.url.replace(/^\/media\//, ''), base.endsWith('/') ? base : base + '/');
  const headers = { ...request.headers, host: target.host };
  const upstream = http.request(target, { method: request.method, headers }, (answer) => {
    response.writeHead(answer.statusCode, answer.headers);
    answer.pipe(response);
  });
  upstream.on('error', () => response.writeHead(502).end());
  request.pipe(upstream);
}

function startServer(options) {
  const pages = path.join(__dirname, 'pages');
  const modules = process.env.MP4KIT_BROWSER_MODULES || path.join(__dirname, 'node_modules');
  const root = options.root ? path.resolve(options.root) : null;
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    let file = null;
    if (url.pathname.startsWith('/pages/')) {
      file = within(pages, url.pathname.slice(7));
    } else if (url.pathname.startsWith('/modules/')) {
      file = within(modules, url.pathname.slice(9));
    } else if (url.pathname.startsWith('/media/')) {
      if (!root) {
        proxy(options.base, request, response);
        return;
      }
      file = within(root, url.pathname.slice(7));
    }
    if (!file) {
      response.writeHead(404).end();
      return;
    }
    sendFile(request, response, file);
  });
  return new Promise((resolve, reject) => {
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

function findChromium(options) {
  const candidates = [options.chromium, process.env.MP4KIT_CHROMIUM];
  for (const folder of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      candidates.push(path.join(folder, name));
    }
  }
  return candidates.find((file) => file && fs.existsSync(file));
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const chromium = findChromium(options);
  if (!chromium) {
    throw new Error('no chromium on PATH (or in MP4KIT_CHROMIUM)');
  }
  const puppeteer = require(require.resolve('puppeteer-core', {
    paths: [process.env.MP4KIT_BROWSER_MODULES || path.join(__dirname, 'node_modules')],
  }));
  const server = await startServer(options);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'mp4kit-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--user-data-dir=' + profile, '--autoplay-policy=no-user-gesture-required',
                '--mute-audio'];
  if (process.getuid?.() === 0) {
    args.push('--no-sandbox');
  }
  let browser = null;
  try {
    browser = await puppeteer.launch({ executablePath: chromium, args, headless: true,
                                       userDataDir: profile });
    const page = await browser.newPage();
    const console = [];
    page.on('console', (message) => console.push(message.text()));
    page.on('pageerror', (error) => console.push('page error: ' + error.message));
    const query = new URLSearchParams(options.params).toString();
    const port = server.address().port;
    await page.goto(`http://127.0.0.1:${port}/pages/${options.page}.html?${query}`);
    await page.waitForFunction('window.harnessResult !== undefined',
                               { timeout: options.timeout * 1000, polling: 100 });
    const result = await page.evaluate('window.harnessResult');
    result.console = console;
    process.stdout.write(JSON.stringify(result) + '\n');
  } finally {
    if (browser) {
      await browser.close();
    }
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().then(() => process.exit(0), (error) => {
  process.stderr.write('play.js: ' + (error && error.message ? error.message : error) + '\n');
  process.exit(1);
});
