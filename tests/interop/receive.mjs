// What every interop server shares: the `receive` tool's behaviour over the
// subscriptions it holds, the tool result that carries it, the command line
// and the control channel the tests drive it through.
//
// The server holds the one subscription "sub_1". A call seals the queued
// events into a batch ("bat_1", "bat_2", ...) and keeps it pending until a
// later call acknowledges it; with nothing queued the call is held until
// events are published. A second call on a held subscription supersedes the
// first. Control channel: each line on stdin is {"publish": {"handle": ...,
// "events": [...]}}, answered on stdout by "published HANDLE"; stdout also
// says "held HANDLE" whenever a call starts to wait. The server exits when
// stdin closes.
import { createInterface } from 'node:readline';
import { parseArgs } from 'node:util';
import * as z from 'zod';

export const receiveArguments = z.object({
  handle: z.string(),
  ack: z.string().optional(),
  max_events: z.number(),
  max_bytes: z.number(),
  wait: z.boolean(),
});

// A related notification sent on the call's stream before the result.
export const waitingNotification = {
  method: 'notifications/message',
  params: { level: 'info', data: 'waiting for a batch' },
};

class Subscription {
  queue = [];
  pending = null;
  sealed = 0;
  waiter = null; // wakes the held call: with true when superseded
}

const subscriptions = new Map([['sub_1', new Subscription()]]);

function toolError(code, message) {
  return { isError: true, payload: { code, message } };
}

function seal(subscription, maxEvents) {
  const events = subscription.queue.splice(0, Math.max(1, maxEvents));
  subscription.sealed += 1;
  const id = `bat_${subscription.sealed}`;
  subscription.pending = { status: 'events', events, batch_id: id, ack_after_handling: id };
  return subscription.pending;
}

// The outcome of one call: { payload, isError }. `notify`, when given, is
// called once before the call is held.
export async function receive({ handle, ack, max_events }, { signal, notify } = {}) {
  const subscription = subscriptions.get(handle);
  if (!subscription) return toolError('subscription_not_found', `no subscription ${handle}`);
  if (ack !== undefined) {
    if (subscription.pending?.batch_id !== ack) {
      return toolError('batch_no_longer_pending', `${ack} is not the pending batch of ${handle}`);
    }
    subscription.pending = null;
  }
  subscription.waiter?.(true);
  subscription.waiter = null;
  if (subscription.pending) return { payload: subscription.pending };
  if (subscription.queue.length === 0) {
    if (notify) await notify();
    const superseded = await new Promise((wake) => {
      subscription.waiter = wake;
      signal?.addEventListener('abort', () => wake(true), { once: true });
      console.log(`held ${handle}`);
    });
    if (superseded) return { payload: { status: 'superseded' } };
  }
  return { payload: seal(subscription, max_events) };
}

// The MCP tool result of an outcome: the payload as structured content and
// as its JSON text.
export function toolResult({ payload, isError }) {
  return {
    content: [{ type: 'text', text: JSON.stringify(payload) }],
    structuredContent: payload,
    ...(isError ? { isError: true } : {}),
  };
}

function publish({ handle, events }) {
  const subscription = subscriptions.get(handle);
  subscription.queue.push(...events);
  const wake = subscription.waiter;
  subscription.waiter = null;
  wake?.(false);
  console.log(`published ${handle}`);
}

// The server's options: --mode json|sse|sse-resumable, --token TOKEN (a
// bearer token the framework's auth middleware requires), --chatty (a
// notification and keep-alive comments before the result), --stock (the
// framework as shipped, for one that needs the protocol version added).
export function serverOptions() {
  const { values } = parseArgs({
    options: {
      mode: { type: 'string', default: 'sse' },
      token: { type: 'string' },
      chatty: { type: 'boolean', default: false },
      stock: { type: 'boolean', default: false },
    },
  });
  return values;
}

// Auth information for a verifier that accepts only `token`.
export function verifyToken(token, expected) {
  if (token !== expected) return null;
  return { token, clientId: 'interop', scopes: [], expiresAt: Math.floor(Date.now() / 1000) + 3600 };
}

// Once the HTTP server listens on `port`: says so and starts the control channel.
export function serve(port) {
  console.log(`listening on 127.0.0.1:${port}`);
  const lines = createInterface({ input: process.stdin });
  lines.on('line', (line) => publish(JSON.parse(line).publish));
  lines.on('close', () => process.exit(0));
}
