'use strict';
// The fake Codex app-server: one JSON object per line on standard input and output. Every
// message received is logged beside the agent as {"received": message}; standard input's end
// as {"closed": true}.
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const { spawn } = require('child_process');
const { readScenario, log } = require('./fake-agent-play.cjs');

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function serve(folder) {
  const scenario = readScenario(folder).appServer || {};
  const threadId = scenario.threadId || 'thread-1';
  const turnId = scenario.turnId || 'turn-1';
  const errors = scenario.errors || {};
  const steerAnswers = scenario.steerAnswers || [];
  log(folder, { script: process.argv[1], argv: process.argv.slice(2), cwd: process.cwd(), env: process.env });

  const write = (message) => process.stdout.write(JSON.stringify(message) + '\n');
  const answers = new Map(); // id of a server request -> resolve
  const waiters = []; // {test, resolve}
  let steers = 0;
  let turnStarted;
  const started = new Promise((resolve) => { turnStarted = resolve; });

  const notice = () => {
    for (let i = waiters.length - 1; i >= 0; i--) {
      if (waiters[i].test()) waiters.splice(i, 1)[0].resolve();
    }
  };
  const until = (test) => new Promise((resolve) => {
    if (test()) resolve(); else waiters.push({ test, resolve });
  });

  const answer = (message) => {
    const method = message.method;
    if (scenario.exitOn === method) process.exit(scenario.exitCode || 0);
    if ((scenario.silentOn || []).includes(method)) return;
    if (errors[method]) return write({ id: message.id, error: errors[method] });
    let result = {};
    if (method === 'initialize') result = { userAgent: 'fake-codex/0.0.0' };
    if (method === 'thread/start') result = scenario.threadResult || { thread: { id: threadId } };
    if (method === 'turn/start') result = scenario.turnResult || { turn: { id: turnId, status: 'inProgress' } };
    if (method === 'turn/steer') {
      const refused = steerAnswers[steers] === 'refuse';
      steers += 1;
      result = { turnId: refused ? 'turn-elsewhere' : turnId };
    }
    write({ id: message.id, result });
    if (method === 'turn/start') turnStarted();
    notice();
  };

  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (line) => {
    if (!line.trim()) return;
    let message;
    try { message = JSON.parse(line); } catch (error) { log(folder, { unreadable: line }); return; }
    log(folder, { received: message });
    if ('id' in message && 'method' in message) answer(message);
    else if ('id' in message && answers.has(message.id)) { answers.get(message.id)(message); answers.delete(message.id); }
  });
  input.on('close', () => {
    log(folder, { closed: true });
    if (scenario.ignoreClose) {
      setInterval(() => {}, 1 << 30);
      return;
    }
    process.exit(scenario.exitCode || 0);
  });

  await started;
  let requests = 0;
  // Steps: {notify: method, params} (threadId and turnId filled in unless given), {approval:
  // params, await: bool}, {unknownRequest: method}, {awaitSteers: n}, {complete: status, turnId?,
  // error?}, {delayMs: n}, {stderr: text}, {exit: code}, {grandchild: true}.
  for (const step of scenario.steps || []) {
    if ('notify' in step) {
      write({ method: step.notify, params: Object.assign({ threadId, turnId }, step.params || {}) });
    } else if ('approval' in step) {
      const id = 'approval-' + (requests += 1);
      const answered = new Promise((resolve) => answers.set(id, resolve));
      write({ id, method: 'item/commandExecution/requestApproval', params: Object.assign({ threadId, turnId }, step.approval) });
      if (step.await) await answered;
    } else if ('unknownRequest' in step) {
      const id = 'unknown-' + (requests += 1);
      const answered = new Promise((resolve) => answers.set(id, resolve));
      write({ id, method: step.unknownRequest, params: {} });
      await answered;
    } else if ('awaitSteers' in step) {
      await until(() => steers >= step.awaitSteers);
    } else if ('complete' in step) {
      const turn = { id: step.turnId || turnId, status: step.complete };
      if (step.error) turn.error = step.error;
      write({ method: 'turn/completed', params: { threadId, turn } });
    } else if ('delayMs' in step) {
      await delay(step.delayMs);
    } else if ('stderr' in step) {
      process.stderr.write(step.stderr + '\n');
    } else if ('exit' in step) {
      process.exit(step.exit);
    } else if ('write' in step) {
      fs.writeFileSync(path.resolve(process.cwd(), step.write), step.content ?? '');
    } else if ('grandchild' in step) {
      const sleeper = spawn('/bin/sleep', ['600'], { stdio: 'ignore' });
      fs.writeFileSync(path.join(folder, 'grandchild.pid'), String(sleeper.pid));
    }
  }
  if (!scenario.steps) write({ method: 'turn/completed', params: { threadId, turn: { id: turnId, status: 'completed' } } });
}

module.exports = { serve };
