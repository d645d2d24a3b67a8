'use strict';
// Shared by the fake coding agents: reads the scenario beside the agent, logs each call beside
// it and plays the scripted steps. The agents get an allow-listed environment, so everything
// they need sits next to them.
const fs = require('fs');
const path = require('path');
const { spawn, execFileSync } = require('child_process');

function readScenario(folder) {
  const file = path.join(folder, 'scenario.json');
  if (!fs.existsSync(file)) return {};
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function readInput() {
  return new Promise((resolve) => {
    const chunks = [];
    process.stdin.on('data', (chunk) => chunks.push(chunk));
    process.stdin.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    process.stdin.on('error', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function log(folder, record) {
  fs.appendFileSync(path.join(folder, 'log.jsonl'), JSON.stringify(record) + '\n');
}

function argumentAfter(name) {
  const index = process.argv.indexOf(name);
  return index < 0 ? undefined : process.argv[index + 1];
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Steps: {stdout: object | text}, {stderr: text}, {delayMs: n}, {write: path, content: text},
// {remove: path}, {apiKeyHelper: true} (runs the --settings helper through /bin/sh -c and
// keeps its output in helper-output.txt), {hang: true} (starts a sleeping grandchild, keeps
// its process id in grandchild.pid, and never ends).
async function play(folder, scenario) {
  for (const step of scenario.steps || []) {
    if ('stdout' in step) {
      const line = typeof step.stdout === 'string' ? step.stdout : JSON.stringify(step.stdout);
      process.stdout.write(line + '\n');
    } else if ('stderr' in step) {
      process.stderr.write(step.stderr + '\n');
    } else if ('delayMs' in step) {
      await delay(step.delayMs);
    } else if ('write' in step) {
      const target = path.resolve(process.cwd(), step.write);
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, step.content || '');
    } else if ('remove' in step) {
      fs.rmSync(path.resolve(process.cwd(), step.remove), { force: true, recursive: true });
    } else if ('apiKeyHelper' in step) {
      const settings = JSON.parse(argumentAfter('--settings') || '{}');
      const output = execFileSync('/bin/sh', ['-c', settings.apiKeyHelper], { env: process.env });
      fs.writeFileSync(path.join(folder, 'helper-output.txt'), output);
    } else if ('hang' in step) {
      const sleeper = spawn('/bin/sleep', ['600'], { stdio: 'ignore' });
      fs.writeFileSync(path.join(folder, 'grandchild.pid'), String(sleeper.pid));
      setInterval(() => {}, 1 << 30);
      return new Promise(() => {});
    }
  }
  process.exitCode = scenario.exitCode || 0;
}

// Reads standard input to its end, logs the call, then plays the scenario (its `section`
// object instead, when it has one).
async function run(folder, section) {
  const whole = readScenario(folder);
  const scenario = section && whole[section] ? whole[section] : whole;
  const stdin = await readInput();
  log(folder, { script: process.argv[1], argv: process.argv.slice(2), cwd: process.cwd(), env: process.env, stdin });
  await play(folder, scenario);
}

module.exports = { run, readScenario, log };
