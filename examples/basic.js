'use strict';
// A first look at Ombrix: a completion, a stream and a tool call through one client, then two
// questions to the model catalog compiled into the library.
//
// Environment variables:
//   OMBRIX_EXAMPLE_BASE_URL  an OpenAI-compatible endpoint's base URL, under which
//                            "/chat/completions" lives, e.g. "http://127.0.0.1:11434/v1" (a local
//                            server) or "https://api.openai.com/v1". Without it the example starts
//                            a stand-in endpoint of its own on 127.0.0.1 (loopback-endpoint.js)
//                            that answers with canned replies.
//   OMBRIX_EXAMPLE_API_KEY   its API key (optional: local servers usually need none)
//   OMBRIX_EXAMPLE_MODEL     the model to ask (default "gpt-4o-mini")
//
//   OMBRIX_EXAMPLE_BASE_URL=http://127.0.0.1:11434/v1 OMBRIX_EXAMPLE_MODEL=llama3.2 node examples/basic.js
const ombrix = require('..');
const { startLoopbackEndpoint } = require('./loopback-endpoint');

const model = process.env.OMBRIX_EXAMPLE_MODEL || 'gpt-4o-mini';
const apiKey = process.env.OMBRIX_EXAMPLE_API_KEY || undefined;

async function talkTo(baseUrl) {
  // The endpoint registers as a caller-given OpenAI-compatible service named "endpoint", the
  // prefix under which requests reach it.
  const providers = { openaiCompatible: { baseUrl, apiKey, modelId: 'endpoint' } };
  const client = new ombrix.JsOmbrixClient({ providers }, ombrix.JsRetryConfig.conservative());
  const ask = (...messages) => ombrix.JsCompletionRequest.create(`endpoint/${model}`, messages).withMaxTokens(100);

  const question = ask(ombrix.JsMessage.user('In one sentence: why is the sky blue?'));
  const reply = await client.complete(question);
  console.log(`\ncompletion (${reply.usage.inputTokens} tokens in, ${reply.usage.outputTokens} out):\n${reply.textContent()}`);

  process.stdout.write('\nstream:\n');
  const stream = await client.stream(question);
  for (let chunk = await stream.next(); chunk !== null; chunk = await stream.next()) {
    if (chunk.text) process.stdout.write(chunk.text);
  }
  process.stdout.write('\n');

  // A tool round: the model asks for the tool, we run it and hand back its result.
  const weather = new ombrix.JsToolBuilder('get_weather')
    .description('The current weather in a city')
    .stringParam('city', 'The city name')
    .build();
  const user = ombrix.JsMessage.user('What is the weather in Paris?');
  const call = await client.complete(ask(user).withTools([weather]));
  const use = call.toolUses()[0]?.asToolUse();
  if (!use) {
    console.log(`\ntool: the model answered without calling it: ${call.textContent()}`);
    return;
  }
  console.log(`\ntool: the model calls ${use.name}(${JSON.stringify(use.input)})`);
  const result = ombrix.JsContentBlock.toolResult(use.id, '18 °C and sunny');
  const after = await client.complete(ask(user, ombrix.JsMessage.assistantWithContent(call.content),
    ombrix.JsMessage.toolResults([result])).withTools([weather]));
  console.log(`with its result: ${after.textContent()}`);
}

function askTheCatalog() {
  // Compiled in: no request and no key needed.
  const sonnet = ombrix.getModelInfo('anthropic/claude-sonnet-4-5');
  console.log(`\ncatalog: ${sonnet.name} costs $${sonnet.pricing.inputPer1M} in and $${sonnet.pricing.outputPer1M}`
    + ` out per million tokens, with a context of ${sonnet.capabilities.maxContext} tokens`);
  // A price the catalog does not know reads 0: leave those out.
  const price = (m) => m.pricing.inputPer1M + m.pricing.outputPer1M;
  const [cheapest] = ombrix.getModelsWithCapability(true, true, null)
    .filter((m) => m.status === ombrix.JsModelStatus.Current && m.capabilities.maxContext >= 1_000_000 && price(m) > 0)
    .sort((a, b) => price(a) - price(b));
  console.log(`the cheapest current model with vision, tools and a million tokens of context: ${cheapest.id}`
    + ` ($${cheapest.pricing.inputPer1M} in, $${cheapest.pricing.outputPer1M} out)`);
}

async function main() {
  console.log(`ombrix ${ombrix.version}`);
  let baseUrl = process.env.OMBRIX_EXAMPLE_BASE_URL;
  let endpoint;
  if (!baseUrl) {
    endpoint = await startLoopbackEndpoint();
    baseUrl = endpoint.url;
    console.log(`OMBRIX_EXAMPLE_BASE_URL is not set: talking to a stand-in endpoint started by this example`
      + ` at ${baseUrl} (canned replies; nothing leaves this machine)`);
  } else {
    console.log(`talking to ${baseUrl} (model ${model}, API key ${apiKey ? 'set' : 'not set'})`);
  }
  try {
    await talkTo(baseUrl);
  } finally {
    endpoint?.close();
  }
  askTheCatalog();
}

main().catch((err) => {
  console.error(`failed: ${err.message}`);
  process.exitCode = 1;
});
