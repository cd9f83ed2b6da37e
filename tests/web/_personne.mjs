// Temporary: a person's walk through the settings page and a tablet.
import { writeFileSync } from 'node:fs';
import { lancerNavigateur, pastillePng, glisserSouris } from './aides.mjs';

const [,, ouverture] = process.argv;
const png = (n) => `/tmp/pers/png28/${n}.png`;
writeFileSync(png('painter-src'), pastillePng(128, [240, 160, 30]));
writeFileSync('/tmp/pers/apps/icons/hicolor/128x128/apps/painter.png', pastillePng(128, [240, 160, 30]));
writeFileSync('/tmp/pers/photo.png', pastillePng(200, [60, 120, 200], 300));
const nav = await lancerNavigateur();
const erreurs = [];
const ctx = await nav.newContext({ viewport: { width: 1280, height: 900 } });
ctx.setDefaultTimeout(15000);
const p = await ctx.newPage();
p.on('console', (m) => { if (m.type() === 'error') erreurs.push(`settings: ${m.text()}`); });
await p.goto(ouverture);
await p.locator('#main').waitFor({ state: 'visible' });
const code = (await p.locator('#code').textContent()).replace(/\s/g, '');
const tctx = await nav.newContext({ viewport: { width: 1024, height: 768 }, hasTouch: true });
const t = await tctx.newPage();
t.on('console', (m) => { if (m.type() === 'error') erreurs.push(`tablet: ${m.text()}`); });
await t.goto('http://127.0.0.1:4333/');
for (const c of code) await t.locator('#clavier button', { hasText: new RegExp(`^${c}$`) }).click();
await t.waitForFunction(() => document.querySelectorAll('#plateau .touche').length > 0);
const ed = p.locator('#editeur');
const champ = (n) => ed.getByLabel(n, { exact: true });
const avis = async (texte) => p.locator('#avis:not([hidden])', { hasText: texte }).waitFor();
const caseLibre = async () => p.$$eval('#touches button', (b) => b.findIndex((x) => x.className.includes('vide')));
const sauver = async () => { await ed.locator('button[type="submit"]').click(); await avis('Key saved'); };

// Three pages.
for (const nom of ['Work', 'Media']) {
  p.once('dialog', (d) => d.accept(nom));
  await p.locator('#pages button.discret', { hasText: /^Add a page$/ }).click();
  await avis('Page added.');
}
await p.locator('#pages button:not(.discret)', { hasText: /^Work$/ }).click();
// An address, a text, a list of steps, a picture, an app with its icon.
let n = await caseLibre();
await p.locator('#touches button').nth(n).click();
await champ('This key').selectOption('adresse');
await champ('Web address or file').fill('https://example.org/docs');
await sauver();
n = await caseLibre();
await p.locator('#touches button').nth(n).click();
await champ('This key').selectOption('texte');
await champ('Text to type').fill('Héllo, wörld!\n');
await champ('Name on the key').fill('Greeting');
await sauver();
n = await caseLibre();
await p.locator('#touches button').nth(n).click();
await champ('This key').selectOption('plusieurs');
await p.locator('#type-etape-1').selectOption('adresse');
await p.locator('#cible-etape-1').fill('https://example.org/two');
await p.locator('#type-etape-2').selectOption('texte');
await p.locator('#texte-etape-2').fill('ő€');
await p.locator('#pause-etape-2').fill('0.5');
await champ('Name on the key').fill('Combo');
await sauver();
n = await caseLibre();
await p.locator('#touches button').nth(n).click();
await champ('This key').selectOption('application');
await champ('App').selectOption({ label: 'Painter' });
await champ('Picture').selectOption('icone');
await sauver();
n = await caseLibre();
await p.locator('#touches button').nth(n).click();
await champ('This key').selectOption('son');
await champ('Picture').selectOption('fichier');
await p.locator('#image-fichier').setInputFiles('/tmp/pers/photo.png');
await p.locator('#apercu-image').waitFor();
await sauver();
await p.screenshot({ path: png('1-settings') });
await p.evaluate(() => window.scrollTo(0, 0));
await p.locator('#avis').waitFor({ state: 'hidden', timeout: 10000 });
// Arrange: drag the first key to the last slot, then onto the "Media" tab; duplicate; undo; redo.
await glisserSouris(p, p.locator('#touches button').nth(0), p.locator('#touches button').nth(11), { lacher: false });
await p.screenshot({ path: png('2-drag') });
await p.mouse.up();
await p.waitForTimeout(500);
await glisserSouris(p, p.locator('#touches button').nth(11), p.locator('#pages button:not(.discret)', { hasText: /^Media$/ }));
await p.waitForTimeout(500);
await p.locator('#touches button').nth(1).click();
await p.locator('#arrangement button', { hasText: /^Duplicate$/ }).click();
await p.waitForTimeout(500);
await p.keyboard.press('Control+z');
await p.waitForTimeout(500);
await p.keyboard.press('Control+Shift+z');
await p.waitForTimeout(500);
await p.screenshot({ path: png('3-arranged') });
console.log('settings tiles:', JSON.stringify(await p.$$eval('#touches button', (b) => b.map((x) => x.textContent))));
// Page order: Media before Work.
await p.locator('#pages button:not(.discret)', { hasText: /^Media$/ }).click();
await p.locator('#arrangement button', { hasText: /left/i }).first().click();
await p.waitForTimeout(800);
const onglets = await t.$$eval('#onglets button, .onglet', (b) => b.map((x) => x.textContent));
console.log('tablet tabs:', JSON.stringify(onglets));
await t.waitForTimeout(1500);
await t.screenshot({ path: png('4-tablet') });
// Presses on the tablet.
await t.locator('#onglets button, .onglet', { hasText: /^Work$/ }).first().click();
await t.waitForTimeout(500);
await t.screenshot({ path: png('4b-tablet-work') });
for (const libelle of ['example.org', 'Greeting', 'Combo']) {
  const k = t.locator('#plateau .touche', { has: t.locator('.libelle', { hasText: new RegExp(`^${libelle}$`) }) });
  await k.first().click();
  await t.waitForTimeout(libelle === 'Combo' ? 2500 : 1200);
  console.log(`pressed ${libelle}`);
}
await t.screenshot({ path: png('5-tablet-after') });
// French.
await p.locator('#langue').selectOption('fr');
await p.waitForTimeout(1500);
await p.screenshot({ path: png('6-fr') });
console.log('errors:', JSON.stringify(erreurs));
await nav.close();
