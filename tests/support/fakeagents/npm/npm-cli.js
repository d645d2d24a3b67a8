#!/usr/bin/node
'use strict';
// A fake npm launcher: "root -g" and "install --prefix P ... package", which copies fixture
// packages instead of downloading. Every call appends {argv} to npm-log.jsonl beside this file;
// npm-scenario.json beside it may set "fixtures" (the fake-agents folder), "root" (what
// "root -g" prints), "rootExitCode", "rootHang", "installExitCode", "installHang" and "skip"
// (packages that are logged but not installed).
const fs = require('fs');
const path = require('path');

const here = __dirname;
const argv = process.argv.slice(2);
fs.appendFileSync(path.join(here, 'npm-log.jsonl'), JSON.stringify({ argv }) + '\n');
let scenario = {};
try {
  scenario = JSON.parse(fs.readFileSync(path.join(here, 'npm-scenario.json'), 'utf8'));
} catch {}

const hang = () => setInterval(() => {}, 1000);
const copy = (from, to) => fs.cpSync(from, to, { recursive: true, dereference: true });

if (argv[0] === 'root' && argv[1] === '-g') {
  if (scenario.rootHang) return hang();
  process.stdout.write((scenario.root ?? '/nonexistent/lib/node_modules') + '\n');
  process.exitCode = scenario.rootExitCode ?? 0;
} else if (argv[0] === 'install') {
  if (scenario.installHang) return hang();
  if (scenario.installExitCode) {
    process.stderr.write('npm ERR! network\n');
    process.exitCode = scenario.installExitCode;
    return;
  }
  const prefix = argv[argv.indexOf('--prefix') + 1];
  const wanted = argv[argv.length - 1];
  if ((scenario.skip ?? []).includes(wanted)) return;
  const fixtures = scenario.fixtures;
  const modules = path.join(prefix, 'node_modules');
  const name = wanted.replace(/(.)@[^@/]*$/, '$1');
  if (name === '@vorlix/cli' || name === '@vorlix-dev/cli') {
    const target = path.join(modules, name);
    copy(path.join(fixtures, 'vorlix-cli'), target);
    const manifest = JSON.parse(fs.readFileSync(path.join(target, 'package.json'), 'utf8'));
    manifest.name = name;
    fs.writeFileSync(path.join(target, 'package.json'), JSON.stringify(manifest, null, 2));
  } else if (name === '@anthropic-ai/claude-code') {
    copy(path.join(fixtures, 'node_modules/@anthropic-ai/claude-code'), path.join(modules, name));
    copy(path.join(fixtures, 'fake-agent-play.cjs'), path.join(prefix, 'fake-agent-play.cjs'));
  } else if (name === '@openai/codex') {
    const bin = path.join(modules, name, 'bin');
    fs.mkdirSync(bin, { recursive: true });
    copy(path.join(fixtures, 'codex'), path.join(bin, 'codex.js'));
    copy(path.join(fixtures, 'fake-agent-play.cjs'), path.join(bin, 'fake-agent-play.cjs'));
    copy(path.join(fixtures, 'fake-app-server.cjs'), path.join(bin, 'fake-app-server.cjs'));
  } else {
    process.stderr.write(`npm ERR! 404 ${wanted}\n`);
    process.exitCode = 1;
  }
} else {
  process.stderr.write(`fake npm: unsupported ${argv.join(' ')}\n`);
  process.exitCode = 1;
}
