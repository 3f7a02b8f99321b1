// Prints what the plain JavaScript reader (@gutenye/ocr-node over the same two PP-OCRv4 models)
// reads on each image: one JSON object a line, {file, ms, lines: [{text, mean, box}]}, the lines
// as that reader returns them (boxes on one midline joined with a space). A benchmark only: run
// through tools/bench/ocr-node-lines, which installs the reader outside the repository.
import path from 'node:path'
import Ocr from '@gutenye/ocr-node'

const files = process.argv.slice(2)
if (files.length === 0) {
  console.error('usage: read_lines.mjs IMAGE...')
  process.exit(2)
}
const ocr = await Ocr.create()
for (const file of files) {
  const t0 = process.hrtime.bigint()
  let lines = []
  let error
  try {
    lines = await ocr.detect(file)
  } catch (e) {
    error = String(e)
  }
  const ms = Number(process.hrtime.bigint() - t0) / 1e6
  const out = lines.map((l) => ({ text: l.text, mean: Number(l.mean.toFixed(3)), box: l.box }))
  console.log(JSON.stringify({ file: path.basename(file), ms: Math.round(ms), lines: out, error }))
}
