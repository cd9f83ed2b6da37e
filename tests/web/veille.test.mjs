// The follow loop: the sleep screen while the computer is away, the keys coming back, a tablet
// that the computer no longer knows going back to pairing, and the clock.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  attendreQue, bancDEssai, demarrerServeur, dossierTemporaire, ecrireReglages, ouvrirTablette,
  pageComplete, Serveur,
} from './aides.mjs';

// Each test or group starts its own binary.
const banc = bancDEssai(null);

test('the sleep screen shows while the computer is gone and the keys come back with it',
  async () => {
    const dossier = dossierTemporaire();
    ecrireReglages(dossier, { pages: [pageComplete('Desk')] });
    const serveur = new Serveur({ dossier });
    serveur.dossierAEffacer = true;
    await serveur.demarrer();
    const jeton = await serveur.appairer();
    const tablette = await ouvrirTablette(banc.navigateur, serveur, { jeton });
    try {
      const { page } = tablette;
      await tablette.attendrePlateau();
      assert.equal(await tablette.visible('#veille'), false);

      await serveur.arreter();
      await page.locator('#veille').waitFor({ state: 'visible', timeout: 15000 });
      assert.match(await page.locator('#heure').textContent(), /^(1[0-2]|[1-9]):[0-5]\d [AP]M$/);
      assert.match(await page.locator('#jour').textContent(),
        /^(Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day, [A-Z][a-z]+ \d{1,2}$/);
      assert.equal(await page.locator('#veille p').textContent(),
        'The computer is asleep or off the network. Your keys will come back on their own.');

      // Same port, same data folder: the pairing is kept in the settings file.
      await serveur.demarrer();
      await page.locator('#veille').waitFor({ state: 'hidden', timeout: 15000 });
      assert.equal(await page.locator('#plateau .touche').count(), 12);
      assert.equal(await tablette.visible('#appairage'), false);
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
      await serveur.nettoyer();
    }
  });

test('the first failure changes nothing; the second shows the clock; then retries every 3 s',
  async () => {
    const dossier = dossierTemporaire();
    const serveur = new Serveur({ dossier });
    serveur.dossierAEffacer = true;
    await serveur.demarrer();
    const jeton = await serveur.appairer();
    const tablette = await ouvrirTablette(banc.navigateur, serveur, { jeton, aller: false });
    try {
      const { page } = tablette;
      const echecs = [];
      const demandes = [];
      page.on('request', (r) => {
        if (new URL(r.url()).pathname === '/api/etat') {
          demandes.push(r.url());
        }
      });
      page.on('requestfailed', (r) => {
        if (new URL(r.url()).pathname === '/api/etat') {
          echecs.push(r.url());
        }
      });
      await page.clock.install();
      await tablette.aller();
      await tablette.attendrePlateau();
      await page.clock.pauseAt(Date.now() + 10000);

      await serveur.arreter();
      await attendreQue(() => echecs.length === 1, { quoi: 'the first failure' });
      assert.equal(await tablette.visible('#veille'), false);
      const avant = demandes.length;
      await page.clock.runFor(499);
      assert.equal(demandes.length, avant);
      await page.clock.runFor(1);
      await attendreQue(() => echecs.length === 2, { quoi: 'the second failure' });
      // After a failure the next request asks for version 0, whatever the last view was.
      assert.match(demandes.at(-1), /\/api\/etat\?version=0$/);
      await page.locator('#veille').waitFor({ state: 'visible', timeout: 5000 });

      await serveur.demarrer();
      await page.clock.runFor(2999);
      assert.equal(demandes.length, avant + 1);
      await page.clock.runFor(1);
      await page.locator('#veille').waitFor({ state: 'hidden', timeout: 10000 });
      assert.equal(await page.locator('#plateau .touche').count(), 11);
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
      await serveur.nettoyer();
    }
  });

test('an unknown token is cleared from storage and the cookie, and the keypad shows', async () => {
  const serveur = await demarrerServeur();
  const faux = 'AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA';
  const tablette = await ouvrirTablette(banc.navigateur, serveur, { jeton: faux, aller: false });
  try {
    const { page } = tablette;
    await tablette.contexte.addCookies([{ name: 'jeton', value: faux, url: serveur.adresse }]);
    const etats = [];
    page.on('response', (r) => {
      if (new URL(r.url()).pathname === '/api/etat') {
        etats.push(r.status());
      }
    });
    await tablette.aller();
    await page.locator('#appairage').waitFor({ state: 'visible', timeout: 10000 });
    assert.deepEqual(etats, [401]);
    assert.equal(await page.evaluate(() => localStorage.getItem('jeton')), null);
    assert.deepEqual((await tablette.contexte.cookies()).filter((c) => c.name === 'jeton'), []);
    assert.equal(await tablette.visible('#veille'), false);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
    await serveur.nettoyer();
  }
});

test('a token kept only in the cookie still opens the deck', async () => {
  const serveur = await demarrerServeur();
  const jeton = await serveur.appairer();
  const tablette = await ouvrirTablette(banc.navigateur, serveur, { cookie: jeton });
  try {
    await tablette.attendrePlateau();
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
    await serveur.nettoyer();
  }
});

test('a tablet forgotten in the settings goes back to pairing while it waits', async () => {
  const serveur = await demarrerServeur();
  const jeton = await serveur.appairer();
  const tablette = await ouvrirTablette(banc.navigateur, serveur, { jeton });
  try {
    const { page } = tablette;
    await tablette.attendrePlateau();
    const { appareils } = await serveur.vueReglages();
    assert.equal(appareils.length, 1);
    const { statut } = await serveur.reglages('POST', '/oublier', { id: appareils[0].id });
    assert.equal(statut, 200);
    await page.locator('#appairage').waitFor({ state: 'visible', timeout: 10000 });
    assert.equal(await page.evaluate(() => localStorage.getItem('jeton')), null);
    assert.deepEqual(await page.$$eval('#chiffres span', (c) => c.map((s) => s.textContent)),
      ['', '', '', '', '', '']);

    // Pairing again brings the deck back without reloading the page.
    await tablette.taperCode(await serveur.codeAppairage());
    await tablette.attendrePlateau();
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
    await serveur.nettoyer();
  }
});

test('the English clock runs on a 12-hour dial', async () => {
  const serveur = await demarrerServeur();
  const tablette = await ouvrirTablette(banc.navigateur, serveur, { aller: false, fuseau: 'UTC' });
  try {
    const { page } = tablette;
    await page.clock.install({ time: new Date(Date.UTC(2023, 0, 1, 0, 5)) });
    await page.clock.pauseAt(new Date(Date.UTC(2023, 0, 1, 0, 5, 10)));
    await tablette.aller();
    await page.locator('#appairage').waitFor({ state: 'visible' });
    assert.equal(await page.locator('#heure').textContent(), '12:05 AM');
    assert.equal(await page.locator('#jour').textContent(), 'Sunday, January 1');
    await page.clock.pauseAt(new Date(Date.UTC(2023, 0, 2, 12, 0, 0)));
    await page.clock.runFor(500);
    assert.equal(await page.locator('#heure').textContent(), '12:00 PM');
    assert.equal(await page.locator('#jour').textContent(), 'Monday, January 2');
    await page.clock.pauseAt(new Date(Date.UTC(2023, 0, 2, 21, 7, 0)));
    await page.clock.runFor(500);
    assert.equal(await page.locator('#heure').textContent(), '9:07 PM');
  } finally {
    await tablette.fermer();
    await serveur.nettoyer();
  }
});

test('the clock keeps 120 px on tablets and narrows to stay on one line on phones', async () => {
  const serveur = await demarrerServeur();
  const jeton = await serveur.appairer();
  const tailles = [[1024, 768], [768, 1024], [608, 900], [375, 667], [320, 568]];
  const tablettes = [];
  try {
    for (const [largeur, hauteur] of tailles) {
      const tablette = await ouvrirTablette(banc.navigateur, serveur,
        { jeton, largeur, hauteur, aller: false, fuseau: 'UTC' });
      tablettes.push(tablette);
      // "12:00 AM" is the widest time the English clock writes.
      await tablette.page.clock.setFixedTime(new Date(Date.UTC(2023, 0, 1, 0, 0, 30)));
      await tablette.aller();
      await tablette.attendrePlateau();
    }
    await serveur.arreter();
    const mesures = [];
    for (const tablette of tablettes) {
      await tablette.page.locator('#veille').waitFor({ state: 'visible', timeout: 15000 });
      mesures.push(await tablette.page.locator('#heure').evaluate((el) => {
        const r = el.getBoundingClientRect();
        const taille = parseFloat(getComputedStyle(el).fontSize);
        return {
          texte: el.textContent,
          taille: Math.round(taille * 10) / 10,
          // Line height 1: one line is exactly as high as the font is large.
          uneLigne: Math.abs(r.height - taille) < 1,
          dedans: el.scrollWidth <= el.clientWidth && r.left >= 0 && r.right <= innerWidth,
        };
      }));
    }
    assert.deepEqual(mesures, [
      { texte: '12:00 AM', taille: 120, uneLigne: true, dedans: true },
      { texte: '12:00 AM', taille: 120, uneLigne: true, dedans: true },
      { texte: '12:00 AM', taille: 120, uneLigne: true, dedans: true },
      // (width − 32) / 5 below 608 px.
      { texte: '12:00 AM', taille: 68.6, uneLigne: true, dedans: true },
      { texte: '12:00 AM', taille: 57.6, uneLigne: true, dedans: true },
    ]);
    for (const tablette of tablettes) {
      await tablette.verifierSansProbleme();
    }
  } finally {
    for (const tablette of tablettes) {
      await tablette.fermer();
    }
    await serveur.nettoyer();
  }
});
