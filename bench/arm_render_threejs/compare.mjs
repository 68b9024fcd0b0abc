// Prints the arm view's frame times beside three.js's and their ratio, from the two runs' JSON:
//   node compare.mjs <ours: Google Benchmark JSON> <three.js: run.mjs output> <whole-frame goal> <partial-frame goal>
//                    <load> <cores> <LP_NUM_THREADS>
// Both sides are the median of five repetitions' mean frame time; three.js's median single
// frame is printed beside it.
import fs from 'node:fs';

const [ours, three, wholeGoal, partialGoal, load, cores, threads] = process.argv.slice(2);
const goals = { whole: wholeGoal, partial: partialGoal };
// Google Benchmark writes NaN and inf for empty statistics: not JSON.
const o = JSON.parse(fs.readFileSync(ours, 'utf8').replace(/:\s*-?(nan|inf)\b/gi, ': null'));
const t = JSON.parse(fs.readFileSync(three, 'utf8'));
const toMs = (b) => b.real_time * { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 }[b.time_unit];
const oursMs = (name) => {
    const b = o.benchmarks.find((x) => x.run_name.split('/')[0] === name && x.aggregate_name === 'median');
    return b ? { ms: toMs(b), samples: b.samples } : null;
};
// Each of our rows against three.js's run with as many samples: three.js draws every frame whole.
const rows = [['BM_ArmViewFrame', 0, 'partial'], ['BM_ArmViewFrameWhole', 0, 'whole'], ['BM_ArmViewFrameMsaa4', 4, 'whole']];
console.log(`arm view frame 1200x800, render + read-back; LP_NUM_THREADS=${threads} cores=${cores} load=${load}`);
console.log(`three.js r${t.three} (${t.material}, ${t.target}) on ${t.runs[0].gl.renderer}`);
console.log('frame    samples   ours ms   three.js ms   ours/three.js   goal');
let failed = false;
for (const [name, samples, kind] of rows) {
    const mine = oursMs(name);
    const ref = t.runs.find((r) => r.samples === samples);
    const goal = goals[kind];
    if (!mine || !ref) {
        console.log(`${kind.padEnd(7)}  ${String(samples).padStart(7)}  missing (${name})`);
        failed = true;
        continue;
    }
    const ratio = mine.ms / ref.repetitionMedianMs;
    const verdict = ratio <= +goal ? 'met' : 'not met';
    console.log(`${kind.padEnd(7)}  ${String(samples).padStart(7)}  ${mine.ms.toFixed(2).padStart(8)}  ${ref.repetitionMedianMs.toFixed(2).padStart(12)}` +
        `  ${ratio.toFixed(2).padStart(14)}x   <= ${goal}x ${verdict}` +
        `  (samples made: ours ${mine.samples ?? '?'}, three.js ${ref.effectiveSamples};` +
        ` three.js single frames median ${ref.medianMs.toFixed(2)}, p10-p90 ${ref.p10Ms.toFixed(1)}-${ref.p90Ms.toFixed(1)} ms)`);
}
process.exit(failed ? 1 : 0);
