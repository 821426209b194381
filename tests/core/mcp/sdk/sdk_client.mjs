// Connects the official MCP TypeScript SDK client to `orvelle --mcp-stdio`, lists the tools and
// calls them, large messages included. Exits non-zero on any mismatch.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import assert from "node:assert/strict";

const binary = process.argv[2];
const transport = new StdioClientTransport({
  command: binary,
  args: ["--mcp-stdio"],
  env: { ...process.env },
  stderr: "pipe",
});
const client = new Client({ name: "orvelle-sdk-test", version: "1.0.0" });
await client.connect(transport);

assert.equal(client.getServerVersion().name, "orvelle");
await client.ping();

const { tools } = await client.listTools();
const names = tools.map((t) => t.name);
for (const expected of ["list_accounts", "list_folders", "list_messages", "get_message", "search_messages",
                        "create_draft", "list_attachments", "list_drafts", "get_draft", "update_draft"]) {
  assert.ok(names.includes(expected), `tools/list lacks ${expected}: ${names.join(", ")}`);
}

const accounts = await client.callTool({ name: "list_accounts", arguments: {} });
assert.equal(accounts.isError, undefined);
assert.ok(Array.isArray(JSON.parse(accounts.content[0].text)));

const search = await client.callTool({ name: "search_messages", arguments: { query: "hello", limit: 5 } });
assert.ok(Array.isArray(JSON.parse(search.content[0].text)));

// A tool failure arrives as a result marked isError, with the tool's text.
const missing = await client.callTool({ name: "get_message", arguments: { messageId: "nope" } });
assert.equal(missing.isError, true);
assert.equal(missing.content[0].text, "Message not found");

// A wrong-typed argument is refused by the published schema, naming the argument.
const wrong = await client.callTool({ name: "create_draft", arguments: { subject: 5, body: "b" } });
assert.equal(wrong.isError, true);
assert.match(wrong.content[0].text, /subject/);

// A 12 MB message and a 40 MB draft come back bounded: the connection holds, the reply says how
// much there is, and the rest of the session goes on.
const accountList = JSON.parse(accounts.content[0].text);
if (accountList.length > 0) {
  const twelveMB = "x".repeat(12 * 1000 * 1000);
  const big = await client.callTool({ name: "create_draft", arguments: { subject: "Big", body: twelveMB } });
  assert.equal(big.isError, undefined, big.content?.[0]?.text);
  const draftId = JSON.parse(big.content[0].text).draftId;
  const message = await client.callTool({ name: "get_message", arguments: { messageId: draftId.toLowerCase() } });
  assert.ok(message.content[0].text.length < 512 * 1024, `get_message reply of ${message.content[0].text.length}`);
  const read = JSON.parse(message.content[0].text);
  assert.equal(read.bodyTruncated, true);
  assert.equal(read.textBodySize, twelveMB.length);
  assert.equal(read.textBody.length, read.bodyLimit);

  const fortyMB = "<p>" + "y".repeat(40 * 1000 * 1000) + "</p>";
  const huge = await client.callTool({
    name: "create_draft", arguments: { subject: "Huge", body: "see the HTML", htmlBody: fortyMB } });
  assert.equal(huge.isError, undefined, huge.content?.[0]?.text);
  const hugeId = JSON.parse(huge.content[0].text).draftId;
  const draft = await client.callTool({ name: "get_draft", arguments: { draftId: hugeId } });
  assert.ok(draft.content[0].text.length < 512 * 1024, `get_draft reply of ${draft.content[0].text.length}`);
  const shown = JSON.parse(draft.content[0].text);
  assert.equal(shown.bodyTruncated, true);
  assert.equal(shown.htmlBodySize, fortyMB.length);
  assert.equal(shown.body, "see the HTML");
  await client.ping();
  console.log("SDK client read a 12 MB message and a 40 MB draft");
}

// An unknown tool is the client's mistake: a JSON-RPC error, which the SDK throws.
await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }), /Unknown tool: no_such_tool/);

await client.close();
console.log(`SDK client OK: ${names.length} tools`);
