'use strict';
// The services' published API descriptions (../shared/real-traffic/openapi beside the repository,
// or below OMBRIX_SHARED_DIR when set; read at test time, never copied into the repository) as
// validators of request bodies.
//
//   const openai = loadDescription('openai');          // null when the folder is absent
//   const check = openai.validator('CreateChatCompletionRequest');
//   check(body)                                       // [] or the violations, as texts
//
// The descriptions are OpenAPI 3.1 documents; their schemas are checked as JSON Schema 2020-12
// by ajv after three small adaptations:
//   - `nullable: true`, an OpenAPI 3.0 keyword the OpenAI description still uses, becomes "or null";
//   - `discriminator` is dropped: it only names the tag that the oneOf branches fix anyway;
//   - an object schema that lists its members and says nothing of others is closed
//     (`unevaluatedProperties: false`): the services refuse members they do not know, so a member
//     the description lacks is a violation (a service's own extension is allowed by name in the
//     test). Schemas used as allOf parts stay open, or each part would refuse the members of the
//     others; the object composed of them is closed instead.
const fs = require('node:fs');
const path = require('node:path');

const shared = process.env.OMBRIX_SHARED_DIR || path.resolve(__dirname, '../../../../shared');
const folder = path.join(shared, 'real-traffic/openapi');

const files = {
  openai: 'openai/openapi.yaml',
  anthropic: 'anthropic/openapi.yaml',
  mistral: 'mistral/openapi-public-doc.yaml',
  cohere: 'cohere/cohere-openapi.yaml',
  gemini: 'gemini/gemini-native.openapi.json',
};

// Keywords whose value is one schema, a list of schemas, or a map of names to schemas.
const oneSchema = new Set(['items', 'additionalProperties', 'unevaluatedProperties', 'unevaluatedItems', 'not', 'if',
  'then', 'else', 'contains', 'propertyNames']);
const schemaList = new Set(['anyOf', 'oneOf', 'prefixItems']);
const schemaMap = new Set(['properties', 'patternProperties', 'dependentSchemas', '$defs', 'definitions']);

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const mapValues = (object, f) => Object.fromEntries(Object.entries(object).map(([k, v]) => [k, f(v)]));
const componentName = (ref) => (typeof ref === 'string' && ref.startsWith('#/components/schemas/')
  ? ref.slice('#/components/schemas/'.length) : undefined);

// Names of the components that some allOf takes as a part, directly or through another part.
function allOfParts(schemas) {
  const parts = new Set();
  const visit = (node, inAllOf) => {
    if (Array.isArray(node)) return node.forEach((n) => visit(n, inAllOf));
    if (!isObject(node)) return undefined;
    if (inAllOf && componentName(node.$ref)) parts.add(componentName(node.$ref));
    for (const [key, value] of Object.entries(node)) {
      if (key === 'allOf') visit(value, true);
      else if (oneSchema.has(key) || schemaList.has(key)) visit(value, false);
      else if (schemaMap.has(key) && isObject(value)) Object.values(value).forEach((v) => visit(v, false));
    }
    return undefined;
  };
  Object.values(schemas).forEach((schema) => visit(schema, false));
  return parts;
}

// One schema adapted as the header says; `part` is true for an allOf part.
function adapt(schema, part = false) {
  if (!isObject(schema)) return schema;
  const out = {};
  for (const [key, value] of Object.entries(schema)) {
    if (key === 'nullable' || key === 'discriminator') continue;
    if (key === 'allOf') out.allOf = value.map((s) => adapt(s, true));
    else if (oneSchema.has(key)) out[key] = adapt(value);
    else if (schemaList.has(key)) out[key] = value.map((s) => adapt(s));
    else if (schemaMap.has(key) && isObject(value)) out[key] = mapValues(value, (s) => adapt(s));
    else out[key] = value;
  }
  const open = 'additionalProperties' in out || 'unevaluatedProperties' in out;
  const composed = out.properties || out.allOf;
  const objectType = out.type === undefined || out.type === 'object';
  if (!part && !open && composed && objectType) out.unevaluatedProperties = false;
  if (schema.nullable === true) return { anyOf: [out, { type: 'null' }] };
  return out;
}

function readDocument(file) {
  const text = fs.readFileSync(file, 'utf8');
  if (text.trimStart().startsWith('{')) return JSON.parse(text);
  return require('js-yaml').load(text);
}

const loaded = new Map();

// The description of `service` ("openai", "anthropic", "mistral", "cohere", "gemini"), or null when
// the folder is absent.
function loadDescription(service) {
  if (loaded.has(service)) return loaded.get(service);
  const file = path.join(folder, files[service]);
  if (!fs.existsSync(file)) return null;
  const Ajv2020 = require('ajv/dist/2020');
  const document = readDocument(file);
  // A request body the document states inline (Cohere's) is named by its operation: "POST /v1/chat".
  const raw = { ...document.components.schemas };
  for (const [route, operations] of Object.entries(document.paths || {})) {
    const inline = operations.post && operations.post.requestBody
      && operations.post.requestBody.content && operations.post.requestBody.content['application/json'];
    if (inline && inline.schema && !inline.schema.$ref) raw[`POST ${route}`] = inline.schema;
  }
  const parts = allOfParts(raw);
  const schemas = mapValues(raw, (s) => adapt(s));
  for (const name of parts) schemas[name] = adapt(raw[name], true);
  const ajv = new Ajv2020({ strict: false, allErrors: true, validateFormats: false, allowUnionTypes: true });
  const id = `https://descriptions.test/${service}`;
  ajv.addSchema({ $id: id, components: { schemas } });
  const validators = new Map();
  const description = {
    document,
    // A check of bodies against the named component schema.
    validator(name) {
      if (!validators.has(name)) {
        if (!raw[name]) throw new Error(`${service} has no schema ${name}`);
        const pointer = encodeURIComponent(name.replace(/~/g, '~0').replace(/\//g, '~1'));
        const validate = ajv.getSchema(`${id}#/components/schemas/${pointer}`);
        validators.set(name, (body) => (validate(body) ? [] : violations(validate.errors)));
      }
      return validators.get(name);
    },
  };
  loaded.set(service, description);
  return description;
}

// ajv's errors as short texts, without the echoes of failed oneOf/anyOf branches when a more
// precise error exists.
function violations(errors) {
  const texts = errors.map((e) => {
    const detail = e.params && e.params.unevaluatedProperty !== undefined ? ` (${e.params.unevaluatedProperty})`
      : e.params && e.params.additionalProperty !== undefined ? ` (${e.params.additionalProperty})`
        : e.params && e.params.allowedValue !== undefined ? ` (${JSON.stringify(e.params.allowedValue)})` : '';
    return `${e.instancePath || '/'} ${e.message}${detail}`;
  });
  return [...new Set(texts)];
}

module.exports = { loadDescription, folder };
