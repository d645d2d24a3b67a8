// The fake CLI's session store: one session.json per home; the default home is ~/.vorlix.
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { homedir } from 'node:os';
import { join } from 'node:path';

const folder = (home) => home ?? join(process.env.HOME || homedir(), '.vorlix');

export async function loadSession(home) {
  return JSON.parse(readFileSync(join(folder(home), 'session.json'), 'utf8'));
}

export async function saveSession(session, home) {
  mkdirSync(folder(home), { recursive: true });
  writeFileSync(join(folder(home), 'session.json'), JSON.stringify(session), { mode: 0o600 });
}

// No browser in tests: the page is fetched, which is what the stand-in watches for.
export async function openBrowser(url) {
  const response = await fetch(url);
  await response.text();
}
