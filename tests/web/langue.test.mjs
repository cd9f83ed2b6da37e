// The page in French, and a language change in the settings reloading the tablets.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bancDEssai, ouvrirTablette, touche } from './aides.mjs';

const banc = bancDEssai({
  langue: 'fr',
  reglages: {
    pages: [{
      nom: 'Bureau',
      touches: [touche.minuteur('m1', 0, 'Œuf', 1), touche.minuteur('m9', 1, 'Thé', 90)],
    }],
  },
});

test('the static texts, the keypad and the server messages are in French', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur);
  try {
    const { page } = tablette;
    await page.locator('#appairage').waitFor({ state: 'visible' });
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
    assert.equal(await page.locator('#appairage h1').textContent(), 'Associer cette tablette');
    assert.equal(await page.locator('#consigne').textContent(),
      'Tapez le code affiché dans les réglages de Quillmarsh, sur l\'ordinateur.');
    assert.equal(await page.locator('#clavier .efface').textContent(), 'Effacer');
    assert.equal(await page.locator('#veille p').textContent(),
      'L\'ordinateur est en veille ou hors du réseau. Vos touches reviennent toutes seules.');
    const code = await banc.serveur.codeAppairage();
    await tablette.taperCode(String((Number(code) + 1) % 1000000).padStart(6, '0'));
    await page.locator('#consigne.erreur').waitFor();
    assert.equal(await page.locator('#consigne').textContent(),
      'Ce code ne correspond pas à celui de l\'ordinateur.');
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('the French clock runs on 24 hours and writes the first of the month 1er', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur,
    { aller: false, fuseau: 'UTC' });
  try {
    const { page } = tablette;
    await page.clock.install({ time: new Date(Date.UTC(2023, 0, 1, 0, 5)) });
    await page.clock.pauseAt(new Date(Date.UTC(2023, 0, 1, 0, 5, 10)));
    await tablette.aller();
    await page.locator('#appairage').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#heure').textContent(), '0:05');
    assert.equal(await page.locator('#jour').textContent(), 'dimanche 1er janvier');
    await page.clock.pauseAt(new Date(Date.UTC(2023, 7, 15, 21, 7, 0)));
    await page.clock.runFor(500);
    assert.equal(await page.locator('#heure').textContent(), '21:07');
    assert.equal(await page.locator('#jour').textContent(), 'mardi 15 août');
  } finally {
    await tablette.fermer();
  }
});

test('timer texts of the page are translated', async () => {
  const jeton = await banc.serveur.appairer();
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur, { jeton });
  try {
    const { page } = tablette;
    await tablette.attendrePlateau();
    await tablette.toucheNommee('Thé').click();
    await page.waitForSelector('#plateau .valeur[data-id="m9"]', { timeout: 10000 });
    await tablette.toucheNommee('Thé').click();
    await tablette.toucheNommee('Thé').locator('.detail', { hasText: /^En pause$/ }).waitFor();
    await tablette.toucheNommee('Œuf').click();
    await tablette.toucheNommee('Œuf').locator('.valeur', { hasText: /^Terminé$/ })
      .waitFor({ timeout: 10000 });
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('a language change in the settings reloads the tablet in the new language', async () => {
  const jeton = await banc.serveur.appairer();
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur, { jeton });
  try {
    const { page } = tablette;
    await tablette.attendrePlateau();
    const chargement = page.waitForEvent('load', { timeout: 15000 });
    const { statut } = await banc.serveur.reglages('POST', '/langue', { langue: 'en' });
    assert.equal(statut, 200);
    await chargement;
    await page.waitForFunction(() => document.documentElement.lang === 'en', null, { timeout: 10000 });
    await tablette.attendrePlateau();
    assert.equal(await page.locator('#clavier .efface').textContent(), 'Clear');
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
    await banc.serveur.reglages('POST', '/langue', { langue: 'fr' });
  }
});
