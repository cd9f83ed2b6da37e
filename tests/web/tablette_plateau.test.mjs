// The deck around a press: the message of a failed press hides no key or tab, a key stays
// pressed until the computer answers and a short vibration says it did, and an empty page
// says how keys are added.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { attendreQue, bancDEssai, demarrerServeur, ouvrirTablette, touche } from './aides.mjs';

// Eleven timers and a Home Assistant key whose press fails (no connection), a page without
// keys and a third one, so that the tab bar shows.
const BUREAU = { nom: 'Desk', touches: [] };
for (let place = 0; place < 11; place++) {
  BUREAU.touches.push(touche.minuteur(`k${place}`, place, `Key ${place}`, 60 + place));
}
BUREAU.touches.push(touche.maison('lampe', 11, 'Lamp', 'light.salon'));
const PAGES = [BUREAU, { nom: 'Empty', touches: [] },
  { nom: 'Kitchen', touches: [touche.minuteur('riz', 0, 'Rice', 900)] }];

const COULEURS = ['ivoire', 'ambre', 'rouge', 'vert', 'bleu', 'noir'];
const HA_ABSENT = 'Home Assistant is not connected yet.';

let jeton;
let serveurFr;
let jetonFr;
const banc = bancDEssai({ reglages: { pages: PAGES } }, {
  pret: async () => {
    jeton = await banc.serveur.appairer();
    serveurFr = await demarrerServeur({
      langue: 'fr', reglages: { pages: [{ nom: 'Bureau', touches: [] }] },
    });
    jetonFr = await serveurFr.appairer();
  },
});
after(() => serveurFr?.nettoyer());

// Records the vibrations the page asks for.
function espionVibration() {
  window.__vibrations = [];
  Object.defineProperty(navigator, 'vibrate', {
    configurable: true,
    value: (motif) => {
      window.__vibrations.push(motif);
      return true;
    },
  });
}

async function ouvrir(options = {}) {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur,
    { jeton, toucher: true, aller: false, ...options });
  await tablette.contexte.addInitScript(espionVibration);
  await tablette.aller();
  await tablette.attendrePlateau();
  return tablette;
}

function boites(page, selecteur) {
  return page.$$eval(selecteur, (liste) => liste.map((el) => {
    const r = el.getBoundingClientRect();
    return { texte: el.textContent, left: r.left, top: r.top, right: r.right, bottom: r.bottom };
  }));
}

const croise = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom &&
  b.top < a.bottom;

// Background and text of the message, the backgrounds of keys of every colour, lit and unlit,
// and the contrast of the message's text (WCAG 2 formula).
function couleursDuMessage(page, couleurs) {
  return page.evaluate((noms) => {
    const luminance = (c) => {
      const [r, v, b] = c.match(/[\d.]+/g).slice(0, 3).map((x) => {
        const s = Number(x) / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * v + 0.0722 * b;
    };
    const fonds = [];
    for (const nom of noms) {
      for (const classe of [`touche ${nom}`, `touche ${nom} eteinte`]) {
        const b = document.createElement('button');
        b.className = classe;
        document.getElementById('plateau').appendChild(b);
        fonds.push(getComputedStyle(b).backgroundColor);
        b.remove();
      }
    }
    const style = getComputedStyle(document.getElementById('message'));
    const [clair, sombre] = [luminance(style.color), luminance(style.backgroundColor)]
      .sort((x, y) => y - x);
    return { fond: style.backgroundColor, fonds, contraste: (clair + 0.05) / (sombre + 0.05) };
  }, couleurs);
}

for (const [largeur, hauteur] of [[1024, 768], [768, 1024], [320, 568], [568, 320], [320, 480]]) {
  test(`${largeur}×${hauteur}: the message of a failed press covers no key or tab; a tap puts it ` +
    'away', async () => {
    const tablette = await ouvrir({ largeur, hauteur });
    try {
      const { page } = tablette;
      const avant = await boites(page, '#plateau .touche');
      await tablette.toucheNommee('Lamp').tap();
      const message = page.locator('#message');
      await message.waitFor({ state: 'visible', timeout: 10000 });
      assert.equal(await message.textContent(), HA_ABSENT);
      const [cadre] = await boites(page, '#message');
      const touches = await boites(page, '#plateau .touche');
      const onglets = await boites(page, '#onglets button');
      assert.equal(touches.length, 12);
      assert.equal(onglets.length, 3);
      for (const el of [cadre, ...touches, ...onglets]) {
        assert.ok(el.left >= 0 && el.top >= 0 && el.right <= largeur && el.bottom <= hauteur,
          `"${el.texte}" inside the window`);
      }
      for (const el of [...touches, ...onglets]) {
        assert.ok(!croise(cadre, el), `the message covers "${el.texte}"`);
      }
      for (const t of touches) {
        for (const o of onglets) {
          assert.ok(!croise(t, o), `"${t.texte}" under the tab "${o.texte}"`);
        }
      }
      const couleurs = await couleursDuMessage(page, COULEURS);
      assert.ok(!couleurs.fonds.includes(couleurs.fond),
        `message background ${couleurs.fond} is also a key's: ${couleurs.fonds}`);
      assert.ok(couleurs.contraste >= 4.5, `message contrast ${couleurs.contraste}`);

      // A tap on the message reaches no key and gives the deck its full height back.
      const appuis = tablette.appuis.length;
      await message.tap();
      await message.waitFor({ state: 'hidden', timeout: 10000 });
      assert.deepEqual(await boites(page, '#plateau .touche'), avant);
      assert.equal(tablette.appuis.length, appuis);
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });
}

test('a key stays pressed until the answer, through a redraw; then the tablet vibrates once',
  async () => {
    const tablette = await ouvrir();
    try {
      const { page } = tablette;
      let relacher;
      const retenue = new Promise((fin) => { relacher = fin; });
      await page.route('**/api/appui', async (route) => {
        await retenue;
        await route.continue();
      });
      const cle = tablette.toucheNommee('Key 0');
      await cle.tap();
      await attendreQue(() => tablette.appuis.length === 1, { quoi: 'the press request' });
      const enfoncee = 'rgba(0, 0, 0, 0.35) 0px 5px 0px 0px inset';
      assert.deepEqual(await cle.evaluate((b) => [b.getAttribute('aria-busy'),
        getComputedStyle(b).boxShadow]), ['true', enfoncee]);
      // A new view redraws every key meanwhile: the press still shows.
      await cle.evaluate((b) => b.setAttribute('data-vu', ''));
      await banc.serveur.changerPages(PAGES);
      await page.locator('#plateau .touche[data-vu]').waitFor({ state: 'detached', timeout: 10000 });
      assert.equal(await cle.getAttribute('aria-busy'), 'true');
      assert.deepEqual(await page.evaluate(() => window.__vibrations), []);

      relacher();
      await page.locator('#plateau .touche[aria-busy]').waitFor({ state: 'detached', timeout: 10000 });
      assert.notEqual(await cle.evaluate((b) => getComputedStyle(b).boxShadow), enfoncee);
      assert.deepEqual(await page.evaluate(() => window.__vibrations), [15]);
      // Back to rest for the other tests.
      await banc.serveur.requete('POST', '/api/appui',
        { corps: { id: 'k0', long: true }, entetes: { 'X-Jeton': jeton } });
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });

test('a press the computer refuses vibrates too; one that never reaches it does not', async () => {
  const tablette = await ouvrir();
  try {
    const { page } = tablette;
    const message = page.locator('#message');
    await tablette.toucheNommee('Lamp').tap();
    await message.waitFor({ state: 'visible', timeout: 10000 });
    assert.equal(await message.textContent(), HA_ABSENT);
    await attendreQue(() => page.evaluate(() => window.__vibrations.length === 1),
      { quoi: 'the vibration' });
    await message.tap();
    await message.waitFor({ state: 'hidden', timeout: 10000 });

    await page.route('**/api/appui', (route) => route.abort('connectionrefused'));
    await tablette.toucheNommee('Key 3').tap();
    await message.waitFor({ state: 'visible', timeout: 10000 });
    assert.equal(await message.textContent(), 'The computer did not answer. Try again.');
    assert.equal(await tablette.toucheNommee('Key 3').getAttribute('aria-busy'), null);
    assert.deepEqual(await page.evaluate(() => window.__vibrations), [15]);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('a page without keys says where keys are added, above the tab bar', async () => {
  const tablette = await ouvrir({ largeur: 320, hauteur: 568 });
  try {
    const { page } = tablette;
    const indice = page.locator('#plateau .vide');
    assert.equal(await indice.count(), 0);
    await page.locator('#onglets button', { hasText: /^Empty$/ }).tap();
    await indice.waitFor({ state: 'visible' });
    assert.equal(await indice.textContent(),
      'No keys on this page yet. Add them in the settings on the computer.');
    assert.equal(await page.locator('#plateau .touche').count(), 0);
    const [cadre] = await boites(page, '#plateau .vide');
    const [barre] = await boites(page, '#onglets');
    assert.ok(cadre.left >= 0 && cadre.top >= 0 && cadre.right <= 320 && cadre.bottom <= barre.top);
    await page.locator('#onglets button', { hasText: /^Kitchen$/ }).tap();
    await tablette.toucheNommee('Rice').waitFor();
    assert.equal(await indice.count(), 0);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('in French, a deck of one empty page shows the hint in the middle of the screen', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, serveurFr,
    { jeton: jetonFr, largeur: 768, hauteur: 1024 });
  try {
    const { page } = tablette;
    const indice = page.locator('#plateau .vide');
    await indice.waitFor({ state: 'visible', timeout: 15000 });
    assert.equal(await indice.textContent(),
      'Pas encore de touches sur cette page. Ajoutez-en dans les réglages, sur l\'ordinateur.');
    assert.equal(await tablette.visible('#onglets'), false);
    const [cadre] = await boites(page, '#plateau .vide');
    assert.ok(Math.abs((cadre.top + cadre.bottom) / 2 - 512) < 2, `hint at ${cadre.top}`);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});
