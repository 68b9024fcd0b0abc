// Serves the three.js arm page on loopback, opens it in Chromium (playwright-core) and prints
// the page's result as one JSON line. Refuses a result not drawn by llvmpipe.
//   node run.mjs --modules <folder holding node_modules> --model <glb file>
//                [--frames 200] [--samples 0,4] [--material lambert|standard] [--target rt|canvas]
//                [--host 127.0.0.135] [--chromium /usr/bin/chromium] [--angle gl|gl-egl] [--headed]
//                [--empty] [--shots <folder>]
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { readFile, mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function options(argv) {
    const o = { frames: '200', samples: '0,4', material: 'lambert', target: 'rt', host: '127.0.0.135',
        chromium: '/usr/bin/chromium', angle: 'gl-egl', headed: false, empty: false, shots: null, modules: null, model: null, timeout: '300' };
    for (let i = 0; i < argv.length; ++i) {
        const name = argv[i].replace(/^--/, '');
        if (name === 'headed' || name === 'empty') {
            o[name] = true;
        } else if (name in o) {
            o[name] = argv[++i];
        } else {
            throw new Error(`unknown option ${argv[i]}`);
        }
    }
    if (!o.modules || !o.model) {
        throw new Error('--modules and --model are required');
    }
    o.modules = path.resolve(o.modules);
    o.model = path.resolve(o.model);
    return o;
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.glb': 'model/gltf-binary' };

// Only these files are served: the page, three's modules and the one model.
function resolveRequest(o, url) {
    const p = decodeURIComponent(new URL(url, 'http://x').pathname);
    if (p.split('/').includes('..')) {
        return null;
    }
    if (p === '/' || p === '/index.html') {
        return path.join(here, 'index.html');
    }
    if (p === '/arm_render.js') {
        return path.join(here, 'arm_render.js');
    }
    if (p === '/arm_T3.glb') {
        return o.model;
    }
    if (p.startsWith('/node_modules/three/')) {
        return path.join(o.modules, p);
    }
    return null;
}

function serve(o) {
    const server = createServer(async (req, res) => {
        if (req.url === '/favicon.ico') {
            res.writeHead(204);
            res.end();
            return;
        }
        const file = resolveRequest(o, req.url);
        try {
            if (!file) {
                throw new Error('not served');
            }
            const body = await readFile(file);
            res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                'Cache-Control': 'no-store' });
            res.end(body);
        } catch {
            res.writeHead(404);
            res.end();
        }
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, o.host, () => resolve(server));
    });
}

async function main() {
    const o = options(process.argv.slice(2));
    const require = createRequire(path.join(o.modules, 'node_modules', 'x.js'));
    const { chromium } = require('playwright-core');
    const server = await serve(o);
    const { port } = server.address();
    const browser = await chromium.launch({
        executablePath: o.chromium,
        headless: !o.headed,
        // Mesa's GL through ANGLE, never the software fallback Playwright would otherwise allow.
        ignoreDefaultArgs: ['--enable-unsafe-swiftshader'],
        args: ['--use-gl=angle', `--use-angle=${o.angle}`, '--ignore-gpu-blocklist', '--enable-webgl',
            '--disable-gpu-driver-bug-workarounds', '--disable-frame-rate-limit', '--disable-gpu-vsync'],
        timeout: 60000,
    });
    let result;
    try {
        const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
        page.on('console', (m) => { if (m.type() === 'error') process.stderr.write(`page: ${m.text()}\n`); });
        const query = new URLSearchParams({ frames: o.frames, samples: o.samples, material: o.material,
            target: o.target, shot: o.shots ? '1' : '0', empty: o.empty ? '1' : '0' });
        await page.goto(`http://${o.host}:${port}/index.html?${query}`);
        await page.waitForFunction(() => window.armRenderResult !== undefined, null,
            { timeout: parseInt(o.timeout, 10) * 1000, polling: 250 });
        result = await page.evaluate(() => window.armRenderResult);
    } finally {
        await browser.close();
        server.close();
    }
    if (result.error) {
        throw new Error(`page failed: ${result.error}`);
    }
    if (o.shots) {
        await mkdir(o.shots, { recursive: true });
        for (const run of result.runs) {
            const file = path.join(o.shots, `threejs_${o.material}_${o.target}_s${run.samples}.png`);
            await writeFile(file, Buffer.from(run.png.replace(/^data:image\/png;base64,/, ''), 'base64'));
            delete run.png;
        }
    }
    process.stdout.write(JSON.stringify(result) + '\n');
    const drawnBy = result.runs.map((r) => r.gl.renderer).join(' ');
    if (!/llvmpipe/i.test(drawnBy)) {
        process.stderr.write(`not drawn by llvmpipe: ${drawnBy}\n`);
        process.exit(2);
    }
}

main().catch((error) => {
    process.stderr.write(`${error.stack || error}\n`);
    process.exit(1);
});
