// three.js drawing the arm view's scene: the gripper arm's GLB at 1200 x 800, framed, lit and
// posed the way the station's arm view does it, timed per frame as render + read-back of the
// pixels, with and without multisampling. Query parameters:
//   model=<glb url>  frames=<timed frames per run>  samples=0,4  material=lambert|standard
//   target=rt|canvas (an off-screen render target like the station's, or the page's canvas)
//   shot=1 (return the last frame of each run as a PNG data URL)
//   empty=1 (lights and camera only: what clearing and reading back the frame costs alone)
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';

const params = new URLSearchParams(location.search);
const modelUrl = params.get('model') || './arm_T3.glb';
const frames = Math.max(1, parseInt(params.get('frames') || '200', 10));
const sampleCounts = (params.get('samples') || '0,4').split(',').map((s) => parseInt(s, 10));
const materialKind = params.get('material') || 'lambert';
const targetKind = params.get('target') || 'rt';
const wantShot = params.get('shot') === '1';
const emptyScene = params.get('empty') === '1';
const width = 1200;
const height = 800;

// The station's renderer takes hex colours and material factors as they are and writes them
// out unconverted; so does this page.
THREE.ColorManagement.enabled = false;

// Joint number to the Euler angle it turns and its sign (joint 3 reversed), as the arm view poses.
const jointAxes = { 1: ['y', 1], 2: ['z', 1], 3: ['z', -1], 4: ['y', 1], 5: ['z', 1], 6: ['x', 1] };

// Six joints swinging slowly, a new pose per frame (the station's benchmark streams the same).
function jointWave(state) {
    const values = {};
    for (let i = 1; i <= 6; ++i) {
        values[i] = 0.5 * Math.sin(0.01 * ++state.tick + i);
    }
    return values;
}

// Three cylinders along x (dark red), y (green) and z (dark blue), drawn over everything.
function thickAxes(length, radius) {
    const group = new THREE.Group();
    group.name = 'base_axes';
    const axes = [[[length, 0, 0], 0x8b0000], [[0, length, 0], 0x00ff00], [[0, 0, length], 0x00008b]];
    for (const [axis, colour] of axes) {
        const material = new THREE.MeshBasicMaterial({ color: colour, depthTest: false });
        const cylinder = new THREE.Mesh(new THREE.CylinderGeometry(radius, radius, length, 12), material);
        cylinder.position.set(axis[0] / 2, axis[1] / 2, axis[2] / 2);
        if (axis[0] !== 0) {
            cylinder.rotation.set(0, 0, Math.PI / 2);
        } else if (axis[2] !== 0) {
            cylinder.rotation.set(Math.PI / 2, 0, 0);
        }
        cylinder.renderOrder = 1;  // after the arm, as the station's overlay pass
        group.add(cylinder);
    }
    return group;
}

async function loadScene() {
    const gltf = await new GLTFLoader().loadAsync(modelUrl);
    const root = gltf.scene;
    if (materialKind === 'lambert') {
        // The station shades the GLB's base colour with per-fragment Lambert.
        root.traverse((node) => {
            if (node.isMesh) {
                node.material = new THREE.MeshLambertMaterial({ color: node.material.color, side: node.material.side });
            }
        });
    }
    root.add(thickAxes(0.1, 0.004));
    root.updateMatrixWorld(true);
    const bounds = new THREE.Box3().setFromObject(root);

    // A hidden see-through halo per mesh joint, as the station keeps them.
    const joints = {};
    root.traverse((node) => {
        const m = /^joint(\d)$/i.exec(node.name);
        if (m && +m[1] >= 1 && +m[1] <= 6) {
            joints[+m[1]] = node;
        }
    });
    for (const node of Object.values(joints)) {
        if (!node.isMesh) {
            continue;
        }
        const halo = new THREE.Mesh(node.geometry, new THREE.MeshBasicMaterial({
            color: 0xffff00, side: THREE.BackSide, transparent: true, opacity: 0.5, depthWrite: false }));
        halo.scale.setScalar(1.05);
        halo.visible = false;
        node.add(halo);
    }

    const scene = new THREE.Scene();
    scene.background = null;
    if (!emptyScene) {
        scene.add(root);
    }
    scene.add(new THREE.AmbientLight(0xffffff, 1.5));
    const key = new THREE.DirectionalLight(0xffffff, 2.0);
    key.position.set(-10, 15, -10);
    scene.add(key);
    const fill = new THREE.DirectionalLight(0xffffff, 1.0);
    fill.position.set(10, 10, 10);
    scene.add(fill);
    scene.add(new THREE.HemisphereLight(0xffffff, 0x444466, 1.2));

    // Framed with a 75° field of view, shown with 50°.
    const camera = new THREE.PerspectiveCamera(75, width / height, 0.1, 1000);
    const c = bounds.getCenter(new THREE.Vector3());
    const size = bounds.getSize(new THREE.Vector3());
    const m = Math.max(size.x, size.y, size.z);
    const d = m <= 1e-6 ? 1.0 : m / (2 * Math.tan(camera.fov * Math.PI / 360)) * 1.35;
    camera.near = Math.max(d / 100, 0.01);
    camera.far = Math.max(20 * d, 100);
    camera.position.set(c.x - 0.9 * d, c.y + 0.75 * d, c.z - 0.9 * d);
    camera.lookAt(c);
    camera.fov = 50;
    camera.updateProjectionMatrix();
    return { scene, camera, joints };
}

function pose(joints, values) {
    for (const [joint, value] of Object.entries(values)) {
        const node = joints[joint];
        const [axis, sign] = jointAxes[joint];
        if (node) {
            node.rotation[axis] = sign * value;
        }
    }
}

function rendererInfo(gl) {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return {
        renderer: info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER),
        vendor: info ? gl.getParameter(info.UNMASKED_VENDOR_WEBGL) : gl.getParameter(gl.VENDOR),
        version: gl.getParameter(gl.VERSION),
        maxSamples: gl.getParameter(gl.MAX_SAMPLES),
    };
}

function pngOf(pixels, bottomRowFirst) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    const image = ctx.createImageData(width, height);
    const row = width * 4;
    for (let y = 0; y < height; ++y) {
        const from = bottomRowFirst ? height - 1 - y : y;
        image.data.set(pixels.subarray(from * row, from * row + row), y * row);
    }
    ctx.putImageData(image, 0, 0);
    return canvas.toDataURL('image/png');
}

// Google Benchmark's figure for our side: the median of the repetitions' mean frame times.
function blockMedian(times, blocks) {
    const size = Math.floor(times.length / blocks);
    if (size < 1) {
        return median([...times].sort((a, b) => a - b));
    }
    const means = [];
    for (let b = 0; b < blocks; ++b) {
        const block = times.slice(b * size, (b + 1) * size);
        means.push(block.reduce((x, y) => x + y, 0) / block.length);
    }
    return median(means.sort((a, b) => a - b));
}

function median(sorted) {
    const n = sorted.length;
    return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// One run: a fresh renderer (multisampling is fixed when a context or target is made),
// three untimed frames to compile the shaders, then the timed frames.
function run(world, samples) {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    document.body.appendChild(canvas);
    const antialias = targetKind === 'canvas' && samples > 0;
    const renderer = new THREE.WebGLRenderer({ canvas, antialias, alpha: false, depth: true, stencil: false,
        powerPreference: 'high-performance' });
    renderer.setPixelRatio(1);
    renderer.setSize(width, height, false);
    renderer.outputColorSpace = THREE.LinearSRGBColorSpace;
    renderer.setClearColor(0x020617, 1);
    const gl = renderer.getContext();
    let target = null;
    if (targetKind === 'rt') {
        target = new THREE.WebGLRenderTarget(width, height, { samples, depthBuffer: true, stencilBuffer: false,
            type: THREE.UnsignedByteType, format: THREE.RGBAFormat, colorSpace: THREE.LinearSRGBColorSpace });
        renderer.setRenderTarget(target);
    }
    const pixels = new Uint8Array(width * height * 4);
    const wave = { tick: 0 };
    const frame = () => {
        pose(world.joints, jointWave(wave));
        renderer.render(world.scene, world.camera);
        if (target) {
            renderer.readRenderTargetPixels(target, 0, 0, width, height, pixels);
        } else {
            gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
        }
    };
    for (let i = 0; i < 3; ++i) {
        frame();
    }
    const times = [];
    for (let i = 0; i < frames; ++i) {
        const t0 = performance.now();
        frame();
        times.push(performance.now() - t0);
    }
    const sorted = [...times].sort((a, b) => a - b);
    const result = {
        samples,
        // What was really made: a context's own multisampling or the target's.
        effectiveSamples: target ? target.samples : gl.getContextAttributes().antialias ? gl.getParameter(gl.SAMPLES) : 0,
        frames,
        medianMs: median(sorted),
        repetitionMedianMs: blockMedian(times, 5),
        meanMs: times.reduce((a, b) => a + b, 0) / times.length,
        p10Ms: sorted[Math.floor(0.1 * (sorted.length - 1))],
        p90Ms: sorted[Math.floor(0.9 * (sorted.length - 1))],
        drawCalls: renderer.info.render.calls,
        triangles: renderer.info.render.triangles,
        checksum: pixels.reduce((a, b) => (a + b) | 0, 0),
        gl: rendererInfo(gl),
    };
    if (wantShot) {
        result.png = pngOf(pixels, true);
    }
    if (target) {
        target.dispose();
    }
    renderer.dispose();
    renderer.forceContextLoss();
    canvas.remove();
    return result;
}

async function main() {
    const world = await loadScene();
    const runs = [];
    for (const samples of sampleCounts) {
        runs.push(run(world, samples));
        await new Promise((resolve) => setTimeout(resolve, 0));  // let the page breathe between runs
    }
    return { three: THREE.REVISION, width, height, material: materialKind, target: targetKind, empty: emptyScene,
        userAgent: navigator.userAgent, runs };
}

main().then((result) => {
    window.armRenderResult = result;
}, (error) => {
    window.armRenderResult = { error: String(error && error.stack || error) };
}).finally(() => {
    const { runs, ...rest } = window.armRenderResult;
    const brief = runs ? { ...rest, runs: runs.map(({ png, ...r }) => r) } : rest;
    document.getElementById('result').textContent = JSON.stringify(brief);
});
