// Keeping the screen on while the tablet's view asks for it: a screen wake lock where the
// browser offers one, else a muted inline looping video; taken again when the page comes
// back into view, let go when the view stops asking. Also the page's web app manifest.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { attendreQue, bancDEssai, ouvrirTablette, touche } from './aides.mjs';

const PAGES = [{ nom: 'Desk', touches: [touche.minuteur('the', 0, 'Tea', 180)] }];

let jeton;
const banc = bancDEssai({ reglages: { pages: PAGES } }, {
  pret: async () => {
    jeton = await banc.serveur.appairer();
  },
});

// A stand-in for the Screen Wake Lock API that records requests and releases. The browser's
// own release (when the page is hidden) is `window.__lacherParLeNavigateur()`.
function faux() {
  window.__demandes = [];
  window.__liberations = 0;
  let courant = null;
  Object.defineProperty(navigator, 'wakeLock', {
    configurable: true,
    value: {
      request(type) {
        window.__demandes.push(type);
        const verrou = new EventTarget();
        verrou.released = false;
        verrou.type = type;
        verrou.release = () => {
          if (!verrou.released) {
            verrou.released = true;
            window.__liberations += 1;
            verrou.dispatchEvent(new Event('release'));
          }
          return Promise.resolve();
        };
        courant = verrou;
        return Promise.resolve(verrou);
      },
    },
  });
  window.__lacherParLeNavigateur = () => {
    courant.released = true;
    courant.dispatchEvent(new Event('release'));
  };
  // The page's visibility, set by the test.
  window.__cache = false;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__cache });
  Object.defineProperty(document, 'visibilityState', {
    configurable: true, get: () => (window.__cache ? 'hidden' : 'visible'),
  });
}

// A browser without the API, as on plain HTTP.
function sansVerrou() {
  delete Navigator.prototype.wakeLock;
}

// The tablet page, with `allume.oui` deciding whether its views carry "ecran_allume": true,
// for the tests of the page's side alone.
async function ouvrir(allume, initiale) {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur,
    { jeton, toucher: true, aller: false });
  await tablette.contexte.addInitScript(initiale);
  tablette.vues = 0;
  tablette.page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/etat') {
      tablette.vues += 1;
    }
  });
  if (allume) {
    await tablette.page.route('**/api/etat?*', async (route) => {
      let reponse;
      try {
        reponse = await route.fetch();
      } catch {
        return; // the page closed while its long poll waited
      }
      const vue = await reponse.json();
      const corps = allume.oui ? { ecran_allume: true, ...vue } : vue;
      await route.fulfill({ response: reponse, body: JSON.stringify(corps) }).catch(() => {});
    });
  }
  await tablette.aller();
  await tablette.attendrePlateau();
  return tablette;
}

// A new view for every tablet (the same pages published again), taken in by the page: it
// asks for the next one only after handling this one.
async function nouvelleVue(tablette) {
  const avant = tablette.vues;
  await banc.serveur.changerPages(PAGES);
  await attendreQue(() => tablette.vues > avant, { quoi: 'the next view' });
}

function etatVerrou(page) {
  return page.evaluate(() => ({ demandes: window.__demandes, liberations: window.__liberations }));
}

async function montrerPage(page, visible) {
  await page.evaluate((v) => {
    window.__cache = !v;
    document.dispatchEvent(new Event('visibilitychange'));
  }, visible);
}

test('a view without the member asks for no wake lock and plays no video', async () => {
  const tablette = await ouvrir(null, faux);
  try {
    const { page } = tablette;
    await tablette.toucheNommee('Tea').tap();
    await montrerPage(page, true);
    assert.deepEqual(await etatVerrou(page), { demandes: [], liberations: 0 });
    assert.equal(await page.locator('video').count(), 0);
    await banc.serveur.requete('POST', '/api/appui',
      { corps: { id: 'the', long: true }, entetes: { 'X-Jeton': jeton } });
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('the wake lock is taken, taken again once the page is back in view, and let go', async () => {
  const allume = { oui: true };
  const tablette = await ouvrir(allume, faux);
  try {
    const { page } = tablette;
    await attendreQue(async () => (await etatVerrou(page)).demandes.length === 1,
      { quoi: 'the wake lock request' });
    assert.deepEqual(await etatVerrou(page), { demandes: ['screen'], liberations: 0 });
    // Later views that still ask keep the one lock.
    await nouvelleVue(tablette);
    assert.deepEqual((await etatVerrou(page)).demandes, ['screen']);

    // Hidden, the browser lets the lock go; back in view, the page asks again.
    await montrerPage(page, false);
    await page.evaluate(() => window.__lacherParLeNavigateur());
    assert.deepEqual((await etatVerrou(page)).demandes, ['screen']);
    await montrerPage(page, true);
    await attendreQue(async () => (await etatVerrou(page)).demandes.length === 2,
      { quoi: 'the second wake lock request' });

    allume.oui = false;
    await nouvelleVue(tablette);
    await attendreQue(async () => (await etatVerrou(page)).liberations === 1,
      { quoi: 'the release' });
    await montrerPage(page, false);
    await montrerPage(page, true);
    assert.deepEqual(await etatVerrou(page), { demandes: ['screen', 'screen'], liberations: 1 });
    assert.equal(await page.locator('video').count(), 0);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('without the API, a muted inline looping video plays, again after a hidden spell',
  async (t) => {
    const allume = { oui: true };
    const tablette = await ouvrir(allume, sansVerrou);
    try {
      const { page } = tablette;
      const video = page.locator('video');
      await video.waitFor({ state: 'attached' });
      const attributs = await video.evaluate((v) => ['muted', 'playsinline', 'webkit-playsinline',
        'loop'].filter((a) => v.hasAttribute(a)).concat([v.muted, new URL(v.src).pathname]));
      assert.deepEqual(attributs,
        ['muted', 'playsinline', 'webkit-playsinline', 'loop', true, '/eveil.mp4']);
      // Browsers may wait for a touch: the first one starts it.
      await page.touchscreen.tap(3, 3);
      await page.waitForFunction(() => {
        const v = document.querySelector('video');
        return v && !v.paused && v.currentTime > 0;
      }, null, { timeout: 10000 });

      await video.evaluate((v) => v.pause());
      await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
      await page.waitForFunction(() => !document.querySelector('video').paused, null,
        { timeout: 10000 });

      allume.oui = false;
      await nouvelleVue(tablette);
      await video.waitFor({ state: 'detached', timeout: 10000 });
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });

// A browser that offers the API but refuses the lock (a permissions policy, a battery saver).
function verrouRefuse() {
  window.__demandes = [];
  Object.defineProperty(navigator, 'wakeLock', {
    configurable: true,
    value: {
      request(type) {
        window.__demandes.push(type);
        return Promise.reject(new DOMException('Refused.', 'NotAllowedError'));
      },
    },
  });
}

test('a refused wake lock falls back to the video', async (t) => {
  const tablette = await ouvrir({ oui: true }, verrouRefuse);
  try {
    const { page } = tablette;
    await page.waitForFunction(() => {
      const v = document.querySelector('video');
      return v && !v.paused;
    }, null, { timeout: 10000 });
    // Once refused, the page does not ask again at every touch.
    await page.touchscreen.tap(3, 3);
    assert.deepEqual(await page.evaluate(() => window.__demandes), ['screen']);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('the settings switch reaches the file, the view and the page, and back', async (t) => {
  const moi = await banc.serveur.appairer();
  const { appareils } = await banc.serveur.vueReglages();
  const { id } = appareils[appareils.length - 1];
  const basculer = async (oui) => {
    const { statut, texte } = await banc.serveur.reglages('POST', '/appareil',
      { id, ecran_allume: oui });
    assert.equal(statut, 200, texte);
  };
  const vue = async () => (await banc.serveur.requete('GET', '/api/etat?version=0',
    { entetes: { 'X-Jeton': moi } })).json;
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur,
    { jeton: moi, toucher: true, aller: false });
  try {
    const { page } = tablette;
    await tablette.contexte.addInitScript(faux);
    await tablette.aller();
    await tablette.attendrePlateau();
    assert.deepEqual((await etatVerrou(page)).demandes, []);

    await basculer(true);
    const fichier = JSON.parse(readFileSync(join(banc.serveur.dossier, 'reglages.json'), 'utf8'));
    assert.equal(fichier.appareils.find((a) => a.id === id).ecran_allume, true);
    assert.equal((await vue()).ecran_allume, true);
    await attendreQue(async () => (await etatVerrou(page)).demandes.length === 1,
      { quoi: 'the wake lock request' });

    await basculer(false);
    assert.equal('ecran_allume' in (await vue()), false);
    await attendreQue(async () => (await etatVerrou(page)).liberations === 1,
      { quoi: 'the release' });
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('the page links its manifest, served as valid JSON for the home screen', async (t) => {
  const { texte } = await banc.serveur.requete('GET', '/');
  assert.match(texte, /<link rel="manifest" href="\/manifest\.webmanifest">/);
  const reponse = await fetch(`${banc.serveur.adresse}/manifest.webmanifest`);
  assert.equal(reponse.status, 200);
  assert.match(reponse.headers.get('content-type'), /^application\/manifest\+json/);
  const manifeste = JSON.parse(await reponse.text());
  assert.equal(manifeste.display, 'standalone');
  assert.equal(manifeste.background_color, '#16231f');
  assert.ok(Array.isArray(manifeste.icons) && manifeste.icons.length > 0);
});
