// The tablet page must run on Safari of iOS 9 and old Android browsers, under a strict
// content security policy: these checks read the files as they are embedded.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as acorn from 'acorn';
import { demarrerServeur, RACINE } from './aides.mjs';

const lire = (nom) => readFileSync(join(RACINE, 'web', nom), 'utf8');

// Names that those browsers lack, or that the page is meant to do without.
const INTERDITS = new Set(['fetch', 'Promise', 'Map', 'Set', 'WeakMap', 'Symbol', 'Proxy',
  'Reflect', 'classList', 'dataset', 'closest', 'includes', 'startsWith', 'endsWith', 'assign',
  'padStart', 'repeat', 'find', 'findIndex', 'from', 'URLSearchParams', 'requestIdleCallback']);

function interditsDans(arbre) {
  const trouves = [];
  parcourir(arbre, (n) => {
    if (n.type === 'Identifier' && INTERDITS.has(n.name)) {
      trouves.push(`${n.name} at ${n.start}`);
    }
  });
  return trouves;
}

function parcourir(noeud, visite) {
  if (!noeud || typeof noeud.type !== 'string') {
    return;
  }
  visite(noeud);
  for (const cle of Object.keys(noeud)) {
    const enfant = noeud[cle];
    if (Array.isArray(enfant)) {
      enfant.forEach((n) => parcourir(n, visite));
    } else if (enfant && typeof enfant.type === 'string') {
      parcourir(enfant, visite);
    }
  }
}

test('tablette.js parses as ES5 and is one strict immediately invoked function', () => {
  const arbre = acorn.parse(lire('tablette.js'), { ecmaVersion: 5, sourceType: 'script' });
  assert.equal(arbre.body.length, 1);
  const appel = arbre.body[0].expression;
  assert.equal(appel.type, 'CallExpression');
  assert.equal(appel.callee.type, 'FunctionExpression');
  assert.equal(appel.callee.body.body[0].directive, 'use strict');
});

test('tablette.js uses no API newer than the old tablet browsers', () => {
  const arbre = acorn.parse(lire('tablette.js'), { ecmaVersion: 5 });
  const trouves = [];
  parcourir(arbre, (n) => {
    if (n.type === 'Identifier' && INTERDITS.has(n.name)) {
      trouves.push(`${n.name} at ${n.start}`);
    }
  });
  assert.deepEqual(trouves, []);
});

test('tablette.html holds no inline script, style or event handler', () => {
  const html = lire('tablette.html');
  assert.doesNotMatch(html, /<style/i);
  assert.doesNotMatch(html, /\sstyle\s*=/i);
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
  const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/gi)];
  assert.deepEqual(scripts.map((m) => [m[1].trim(), m[2].trim()]),
    [['src="/langue.js"', ''], ['src="/tablette.js"', '']]);
});

test('tablette.css needs neither grid nor custom properties', () => {
  const css = lire('tablette.css').replace(/\/\*[\s\S]*?\*\//g, '');
  assert.doesNotMatch(css, /\bgrid\b/);
  assert.doesNotMatch(css, /var\(\s*--|(^|[;{\s])--[a-z]/m);
  assert.doesNotMatch(css, /display\s*:\s*flex/);
});

// The language script is built by the server, catalogue included: read it as the tablets get it.
for (const langue of ['en', 'fr']) {
  test(`/langue.js in ${langue} parses as ES5 and runs its fixed part in strict mode`, async () => {
    const serveur = await demarrerServeur({ langue });
    try {
      const { statut, texte } = await serveur.requete('GET', '/langue.js');
      assert.equal(statut, 200);
      const arbre = acorn.parse(texte, { ecmaVersion: 5, sourceType: 'script' });
      assert.deepEqual(interditsDans(arbre), []);
      const [langueJs, textes, appel, ...reste] = arbre.body;
      assert.deepEqual(reste, []);
      assert.equal(langueJs.expression.left.property.name, 'LANGUE');
      assert.equal(langueJs.expression.right.value, langue);
      assert.equal(textes.expression.left.property.name, 'TEXTES');
      const entrees = textes.expression.right.properties;
      assert.ok(entrees.every((e) => typeof e.key.value === 'string' &&
        typeof e.value.value === 'string'));
      assert.equal(entrees.length > 0, langue === 'fr');
      assert.equal(appel.expression.type, 'CallExpression');
      assert.equal(appel.expression.callee.type, 'FunctionExpression');
      assert.equal(appel.expression.callee.body.body[0].directive, 'use strict');
    } finally {
      await serveur.nettoyer();
    }
  });
}
