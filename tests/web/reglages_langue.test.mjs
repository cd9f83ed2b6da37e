// The language select of the settings page: the page comes back in French with its key, and
// no English text of the catalogue is left on it, static or drawn by the script.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  bancDEssai, ouvrirPageReglages, RACINE, restesAnglais,
} from './aides.mjs';

const CATALOGUE = JSON.parse(readFileSync(join(RACINE, 'web', 'catalogue.json'), 'utf8'));

// Names of pages and keys are the user's: none of them is a catalogue text.

const banc = bancDEssai({
  reglages: {
    pages: [{
      nom: 'Atelier',
      touches: [
        { id: 'copier', place: 0, libelle: 'Copie', couleur: 'ivoire', action: {
          type: 'raccourci', code: 'KeyC', affichage: 'C',
          modificateurs: { ctrl: true, alt: false, maj: true, meta: false } } },
        { id: 'lecture', place: 1, libelle: 'Musique', couleur: 'vert',
          action: { type: 'son', commande: 'lecture' } },
        { id: 'oeuf', place: 2, libelle: 'Oeuf', couleur: 'ambre',
          action: { type: 'minuteur', secondes: 90 } },
      ],
    }],
  },
});

function francais(texte) {
  assert.ok(CATALOGUE[texte], `"${texte}" is in the catalogue`);
  return CATALOGUE[texte];
}

test('choosing Français reloads the page in French with the key kept; English comes back',
  async () => {
    const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
    try {
      const { page } = onglet;
      const langues = [];
      page.on('request', (r) => {
        if (new URL(r.url()).pathname === '/api/reglages/langue') {
          langues.push(r.postDataJSON());
        }
      });
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      let charge = page.waitForEvent('load');
      await page.locator('#langue').selectOption('fr');
      await charge;
      await onglet.attendrePrete();
      assert.deepEqual(langues, [{ langue: 'fr' }]);
      assert.equal(page.url(), `${banc.serveur.adresse}/reglages`);
      assert.equal(await page.evaluate(() => sessionStorage.getItem('cle')), banc.serveur.cle);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'fr');
      assert.equal(await page.locator('#langue').inputValue(), 'fr');

      assert.equal(await page.title(), 'Réglages de Quillmarsh');
      const titres = await page.$$eval('h2', (l) => l.map((h) => h.textContent.trim()));
      assert.deepEqual(titres.filter((t) => t !== ''),
        ['Your deck', 'Pair a tablet', 'macOS permission', 'Home Assistant', 'Start at login'].map(francais));
      assert.equal(await page.locator('#adresse').textContent(), francais('no network found'));
      assert.equal((await page.locator('#appareils').textContent()).trim(), francais('None yet.'));
      assert.equal(await page.locator('#version').textContent(), 'Version 1.0.0');
      assert.match(await page.locator('#aide').getAttribute('href'), /\/fr\/installation$/);
      assert.equal((await page.locator('#aide').textContent()).trim(), 'Aide');

      // What the script draws: the grid, the page buttons and every kind of editor.
      assert.deepEqual((await onglet.cases()).map((c) => [c.nom, c.resume]).slice(0, 4), [
        ['Copie', 'Ctrl + Maj + C'], ['Musique', 'Lecture et pause'], ['Oeuf', '1 min 30 s'],
        ['Ajouter', null]]);
      assert.deepEqual(await onglet.boutonsDePage(), ['Ajouter une page', 'Renommer']);
      assert.ok(await onglet.editeur().getByText('Si le système intercepte la combinaison, comme' +
        ' Alt + F4, cochez les cases et appuyez seulement sur la dernière touche.', { exact: true })
        .isVisible());
      assert.deepEqual(await restesAnglais(page), []);
      await onglet.caseN(2).click();
      assert.equal(await onglet.champ('Secondes').inputValue(), '30');
      assert.deepEqual(await restesAnglais(page), []);
      await onglet.caseN(1).click();
      assert.equal(await onglet.champ('Commande').inputValue(), 'lecture');
      assert.deepEqual(await restesAnglais(page), []);
      await onglet.caseN(6).click();
      await onglet.champ('Cette touche sert à').selectOption('application');
      await onglet.champ('Application').locator('option').nth(1).waitFor({ state: 'attached' });
      assert.deepEqual(await restesAnglais(page), []);
      await onglet.champ('Cette touche sert à').selectOption('maison');
      await onglet.editeur()
        .getByText(francais('Connect Home Assistant first, further down this page.')).waitFor();
      assert.deepEqual(await restesAnglais(page), []);

      // The server speaks French too now.
      const refus = await banc.serveur.reglages('POST', '/pages', { pages: [] });
      assert.equal(refus.json.erreur, francais('Keep at least one page.'));

      charge = page.waitForEvent('load');
      await page.locator('#langue').selectOption('en');
      await charge;
      await onglet.attendrePrete();
      assert.deepEqual(langues, [{ langue: 'fr' }, { langue: 'en' }]);
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.equal(await page.title(), 'Quillmarsh settings');
      assert.equal((await onglet.cases())[0].resume, 'Ctrl + Shift + C');
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  });
