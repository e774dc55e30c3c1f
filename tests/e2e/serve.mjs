// Shared by the Node tests: corvane-serve started on a free loopback port and stopped by its
// PID, and the helpers that read Corvane's JSON result (byte text: one code point per byte).
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createInterface } from 'node:readline';

export async function startServe(args = []) {
  const binary = process.env.CORVANE_SERVE;
  if (!binary) throw new Error('CORVANE_SERVE is not set (run the tests through CTest)');
  const child = spawn(binary, ['--host', '127.0.0.1', '--port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // Should this test process end abruptly, the server goes with it.
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  const url = await new Promise((resolve, reject) => {
    // Bounded, with room for a very busy machine (it takes milliseconds).
    const timer = setTimeout(() => reject(new Error(`corvane-serve did not start: ${log}`)), 30000);
    createInterface({ input: child.stdout }).once('line', (line) => {
      clearTimeout(timer);
      const match = line.match(/listening on (http:\/\/127\.0\.0\.1:\d+)\//);
      if (match) resolve(match[1]);
      else reject(new Error(`corvane-serve said: ${line}`));
    });
    exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`corvane-serve exited (${code}): ${log}`));
    });
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const force = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(force);
    }
    process.removeListener('exit', killOnExit);
    return child.exitCode;
  };
  return { url, stop, log: () => log };
}

export const sha256 = (data) => createHash('sha256').update(data).digest('hex');
