// The pairing screen on every size from a small phone to a tablet, held either way: the six
// boxes on one line and every keypad key inside the window, reached by a tap at its centre.
// The page cannot scroll and zoom is off, so whatever lies outside cannot be typed.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { bancDEssai, demarrerServeur, ouvrirTablette } from './aides.mjs';

const TAILLES = [
  [320, 480], [480, 320], [320, 568], [568, 320], [360, 640], [640, 360], [768, 1024],
  [1024, 768],
];

// The longest refusal the pairing request can bring, in each language.
const REFUS_LONG = {
  en: 'Too many attempts. Wait a minute, then type the new code.',
  fr: 'Trop d\'essais. Attendez une minute, puis tapez le nouveau code.',
};

let serveurFr;
const banc = bancDEssai({}, {
  pret: async () => {
    serveurFr = await demarrerServeur({ langue: 'fr' });
  },
});
after(() => serveurFr?.nettoyer());

// What a person could not reach or read on the pairing screen, as sentences.
function defauts(page) {
  return page.evaluate(() => {
    const fautes = [];
    const boite = (el) => el.getBoundingClientRect();
    const dehors = (r) => r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight;
    const croise = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom &&
      b.top < a.bottom;
    const cases = [...document.querySelectorAll('#chiffres span')];
    const touches = [...document.querySelectorAll('#clavier button')];
    const textes = [document.querySelector('#appairage h1'), document.getElementById('consigne')];
    if (new Set(cases.map((c) => Math.round(boite(c).top))).size !== 1) {
      fautes.push(`the boxes wrap: tops ${cases.map((c) => Math.round(boite(c).top))}`);
    }
    for (const el of [...cases, ...textes]) {
      if (dehors(boite(el))) {
        fautes.push(`"${el.textContent}" leaves the window`);
      }
      if (el.scrollWidth > el.clientWidth + 1) {
        fautes.push(`"${el.textContent}" is cut`);
      }
    }
    for (const t of touches) {
      const r = boite(t);
      if (dehors(r)) {
        fautes.push(`key ${t.textContent} leaves the window: ${[r.left, r.top, r.right, r.bottom]
          .map(Math.round)}`);
        continue;
      }
      const touche = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (touche !== t) {
        fautes.push(`a tap on key ${t.textContent} hits ${touche && touche.outerHTML.slice(0, 40)}`);
      }
      for (const autre of [...cases, ...textes]) {
        if (croise(r, boite(autre))) {
          fautes.push(`key ${t.textContent} is under "${autre.textContent}"`);
        }
      }
    }
    return fautes;
  });
}

for (const langue of ['en', 'fr']) {
  for (const [largeur, hauteur] of TAILLES) {
    test(`${largeur}×${hauteur} in ${langue}: the whole pairing screen fits, before and after a ` +
      'refusal', async () => {
      const serveur = langue === 'fr' ? serveurFr : banc.serveur;
      const tablette = await ouvrirTablette(banc.navigateur, serveur,
        { largeur, hauteur, toucher: true });
      try {
        const { page } = tablette;
        // The refusal comes from the page's side of the line, so that no attempt is spent.
        await page.route('**/api/appairer', (route) => route.fulfill({
          status: 429, contentType: 'application/json',
          body: JSON.stringify({ erreur: REFUS_LONG[langue] }),
        }));
        await page.locator('#appairage').waitFor({ state: 'visible' });
        await tablette.taperCode('123');
        assert.deepEqual(await defauts(page), [], 'with three digits typed');
        await tablette.taperCode('456');
        await page.locator('#consigne.erreur').waitFor();
        assert.equal(await page.locator('#consigne').textContent(), REFUS_LONG[langue]);
        assert.deepEqual(await defauts(page), [], 'with the refusal on show');
        await tablette.verifierSansProbleme();
      } finally {
        await tablette.fermer();
      }
    });
  }
}

// Finger taps on the keypad; a click soon after a tap would be ignored as its echo.
async function taper(page, texte) {
  for (const c of texte) {
    await page.locator('#clavier button', { hasText: new RegExp(`^${c}$`) }).tap();
  }
}

// Each pairing makes a new code: pairs through the API until the code to type holds a 0.
async function codeAvecUnZero(serveur) {
  for (let essai = 0; essai < 40; essai++) {
    const code = await serveur.codeAppairage();
    if (code.includes('0')) {
      return code;
    }
    await serveur.appairer();
  }
  throw new Error('40 pairing codes in a row without a 0');
}

test('a phone held sideways (568×320) pairs with a code holding a 0, by finger taps', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur,
    { largeur: 568, hauteur: 320, toucher: true });
  try {
    const { page } = tablette;
    await page.locator('#appairage').waitFor({ state: 'visible' });
    const code = await codeAvecUnZero(banc.serveur);
    // Clear and 0 share the bottom row, the one that used to lie below the screen.
    const taps = ['0', code.charAt(0), code.charAt(1), 'Clear', 'Clear', 'Clear', ...code];
    for (const c of taps) {
      const cle = page.locator('#clavier button', { hasText: new RegExp(`^${c}$`) });
      const r = await cle.boundingBox();
      const [x, y] = [r.x + r.width / 2, r.y + r.height / 2];
      assert.ok(x > 0 && y > 0 && x < 568 && y < 320, `key ${c} at ${x},${y}`);
      await page.touchscreen.tap(x, y);
    }
    await tablette.attendrePlateau();
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('a refusal stays until the next digit, which brings the instruction back', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur, { toucher: true });
  try {
    const { page } = tablette;
    const code = await banc.serveur.codeAppairage();
    const faux = String((Number(code) + 1) % 1000000).padStart(6, '0');
    await taper(page, faux);
    await page.locator('#consigne.erreur').waitFor();
    assert.equal(await page.locator('#consigne').textContent(),
      'This code does not match the one on the computer.');
    // Clear with nothing typed is no new code: the refusal stays.
    await page.locator('#clavier .efface').tap();
    assert.equal(await page.locator('#consigne').getAttribute('class'), 'erreur');
    await taper(page, code.charAt(0));
    assert.equal(await page.locator('#consigne').textContent(),
      'Type the code shown in the Quillmarsh settings on your computer.');
    assert.equal(await page.locator('#consigne').getAttribute('class'), '');
    assert.equal(await page.locator('#consigne').evaluate((p) => getComputedStyle(p).color),
      'rgb(198, 207, 201)');
    await taper(page, code.slice(1));
    await tablette.attendrePlateau();
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

test('in French the instruction that comes back is the French one', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, serveurFr);
  try {
    const { page } = tablette;
    await page.route('**/api/appairer', (route) => route.fulfill({
      status: 403, contentType: 'application/json', body: JSON.stringify({ erreur: 'Refus.' }),
    }));
    await tablette.taperCode('111111');
    await page.locator('#consigne.erreur').waitFor();
    await tablette.taperCode('2');
    assert.equal(await page.locator('#consigne').textContent(),
      'Tapez le code affiché dans les réglages de Quillmarsh, sur l\'ordinateur.');
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});
