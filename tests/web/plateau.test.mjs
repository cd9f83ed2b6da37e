// The deck's layout: the grid in both orientations, the tab bar, label sizes, key styles.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  bancDEssai, centre, demarrerServeur, Doigt, ouvrirTablette, pageComplete, touche,
} from './aides.mjs';

// Each test or group starts its own binary.
const banc = bancDEssai(null);

// Layout works in fractions of a pixel (1/64 in Chromium): compare to the nearest 1/20.
function rectangle(touches, libelle) {
  const t = touches.find((k) => k.libelle === libelle);
  assert.ok(t, `key ${libelle} is drawn`);
  return [t.gauche, t.haut, t.largeur, t.hauteur].map((v) => Math.round(v * 20) / 20);
}

const arrondi = (valeurs) => valeurs.map((v) => Math.round(v * 20) / 20);

describe('one page', () => {
  let serveur;
  let jeton;

  before(async () => {
    serveur = await demarrerServeur({ reglages: { pages: [pageComplete('Desk')] } });
    jeton = await serveur.appairer();
  });

  after(async () => {
    await serveur?.nettoyer();
  });

  test('landscape: four columns and three rows over the whole window, no tab bar', async () => {
    const tablette = await ouvrirTablette(banc.navigateur, serveur,
      { jeton, largeur: 1024, hauteur: 768 });
    try {
      await tablette.attendrePlateau();
      const touches = await tablette.touches();
      assert.equal(touches.length, 12);
      // (1024 − 5 × 12) / 4 = 241 wide, (768 − 4 × 12) / 3 = 240 high.
      assert.deepEqual(rectangle(touches, 'Key 0'), [12, 12, 241, 240]);
      assert.deepEqual(rectangle(touches, 'Key 3'), [771, 12, 241, 240]);
      assert.deepEqual(rectangle(touches, 'Key 4'), [12, 264, 241, 240]);
      assert.deepEqual(rectangle(touches, 'Key 11'), [771, 516, 241, 240]);
      assert.equal(await tablette.visible('#onglets'), false);
      assert.equal(await tablette.page.locator('#onglets button').count(), 0);
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });

  test('portrait: three columns and four rows, slot 3 starts the second row', async () => {
    const tablette = await ouvrirTablette(banc.navigateur, serveur,
      { jeton, largeur: 768, hauteur: 1024 });
    try {
      await tablette.attendrePlateau();
      const touches = await tablette.touches();
      assert.deepEqual(rectangle(touches, 'Key 0'), [12, 12, 240, 241]);
      assert.deepEqual(rectangle(touches, 'Key 3'), [12, 265, 240, 241]);
      assert.deepEqual(rectangle(touches, 'Key 11'), [516, 771, 240, 241]);
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });

  test('a square window counts as landscape, and turning the window redraws', async () => {
    const tablette = await ouvrirTablette(banc.navigateur, serveur,
      { jeton, largeur: 800, hauteur: 800 });
    try {
      await tablette.attendrePlateau();
      let touches = await tablette.touches();
      // (800 − 60) / 4 = 185 wide, (800 − 48) / 3 = 250.67 high.
      assert.deepEqual(rectangle(touches, 'Key 3'), arrondi([603, 12, 185, 250.67]));
      await tablette.page.setViewportSize({ width: 600, height: 900 });
      await tablette.page.waitForFunction(() => {
        const b = document.querySelectorAll('#plateau .touche')[3];
        return b && b.style.left === '12px';
      }, null, { timeout: 5000 });
      touches = await tablette.touches();
      // (600 − 48) / 3 = 184 wide, (900 − 60) / 4 = 210 high.
      assert.deepEqual(rectangle(touches, 'Key 3'), [12, 234, 184, 210]);
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });
});

describe('several pages', () => {
  let serveur;
  let jeton;

  before(async () => {
    serveur = await demarrerServeur({
      reglages: {
        pages: [
          pageComplete('Desk', 'a'),
          { nom: 'Music', touches: [touche.son('s1', 5, 'Louder', 'plus')] },
          { nom: 'Kitchen', touches: [touche.minuteur('m1', 0, 'Eggs', 420)] },
        ],
      },
    });
    jeton = await serveur.appairer();
  });

  after(async () => {
    await serveur?.nettoyer();
  });

  test('the keys lose 56 px of height and the tab bar shows one tab per page', async () => {
    const tablette = await ouvrirTablette(banc.navigateur, serveur,
      { jeton, largeur: 1024, hauteur: 768 });
    try {
      const { page } = tablette;
      await tablette.attendrePlateau();
      const touches = await tablette.touches();
      // (768 − 56 − 48) / 3 = 221.33 high.
      assert.deepEqual(rectangle(touches, 'Key 0'), arrondi([12, 12, 241, 221.33]));
      assert.deepEqual(rectangle(touches, 'Key 11'), arrondi([771, 478.67, 241, 221.33]));
      const onglets = await page.$$eval('#onglets button', (liste) => liste.map((b) => [b.textContent,
        b.className]));
      assert.deepEqual(onglets, [['Desk', 'actif'], ['Music', ''], ['Kitchen', '']]);
      const barre = await page.locator('#onglets').boundingBox();
      assert.deepEqual([barre.x, barre.y, barre.width, barre.height], [0, 716, 1024, 52]);

      await page.locator('#onglets button', { hasText: 'Music' }).click();
      await page.waitForFunction(() => document.querySelectorAll('#plateau .touche').length === 1);
      const [cle] = await tablette.touches();
      assert.equal(cle.libelle, 'Louder');
      assert.deepEqual(arrondi([cle.gauche, cle.haut]), arrondi([265, 245.33]));
      assert.equal(await page.locator('#onglets button.actif').textContent(), 'Music');
      assert.equal(await page.locator('#plateau .touche svg.icone path').getAttribute('d'),
        'M3 9v6h4l5 5V4L7 9zM18 8h-2v3h-3v2h3v3h2v-3h3v-2h-3z');
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });

  test('a finger slides the tab bar but never the page', async () => {
    const tablette = await ouvrirTablette(banc.navigateur, serveur, { jeton, toucher: true });
    try {
      const { page } = tablette;
      await tablette.attendrePlateau();
      await page.evaluate(() => {
        window.__glisses = [];
        // Registered after the page's own listener, so it sees that listener's decision.
        document.addEventListener('touchmove', (e) => {
          window.__glisses.push(e.defaultPrevented);
        }, { passive: false });
      });
      const doigt = await Doigt.pour(page);
      const glisser = async (x, y) => {
        await doigt.poser(x, y);
        await doigt.glisser(x + 40, y);
        await doigt.lever();
      };
      await glisser(500, 300);
      await glisser(300, 700);
      const onglet = await centre(page.locator('#onglets button', { hasText: 'Music' }));
      await glisser(onglet.x, onglet.y);
      assert.deepEqual(await page.evaluate(() => window.__glisses), [true, true, false]);
    } finally {
      await tablette.fermer();
    }
  });

  test('a deck that shrinks below the current page shows its last page', async () => {
    const tablette = await ouvrirTablette(banc.navigateur, serveur, { jeton });
    try {
      const { page } = tablette;
      await tablette.attendrePlateau();
      await page.locator('#onglets button', { hasText: 'Kitchen' }).click();
      await tablette.toucheNommee('Eggs').waitFor();
      await serveur.changerPages([
        pageComplete('Desk', 'a'),
        { nom: 'Music', touches: [touche.son('s1', 5, 'Louder', 'plus')] },
      ]);
      await tablette.toucheNommee('Louder').waitFor({ timeout: 10000 });
      assert.equal(await page.locator('#onglets button.actif').textContent(), 'Music');
      await serveur.changerPages([{ nom: 'Music', touches: [touche.son('s1', 5, 'Louder', 'plus')] }]);
      await page.locator('#onglets').waitFor({ state: 'hidden', timeout: 10000 });
      assert.equal(await tablette.toucheNommee('Louder').isVisible(), true);
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });
});

describe('key looks', () => {
  let serveur;
  let jeton;

  before(async () => {
    const couleurs = ['ivoire', 'ambre', 'rouge', 'vert', 'bleu', 'noir'];
    serveur = await demarrerServeur({
      reglages: {
        pages: [{
          nom: 'Desk',
          touches: [
            ...couleurs.map((c, i) => touche.raccourci(`c${i}`, i, c, c)),
            touche.raccourci('w', 6, 'Abcdefghijklmnopqrst'),
            touche.raccourci('x', 7, 'Go'),
            touche.maison('h', 8, 'Lamp', 'light.salon'),
          ],
        }],
      },
    });
    jeton = await serveur.appairer();
  });

  after(async () => {
    await serveur?.nettoyer();
  });

  test('each colour has its background, text colour and 7 px bottom edge', async () => {
    const tablette = await ouvrirTablette(banc.navigateur, serveur, { jeton });
    try {
      await tablette.attendrePlateau();
      const styles = await tablette.page.$$eval('#plateau .touche', (liste) => liste.slice(0, 6)
        .map((b) => {
          const s = getComputedStyle(b);
          return [b.className, s.backgroundColor, s.color, s.boxShadow, s.borderRadius];
        }));
      const bord = (c) => `${c} 0px -7px 0px 0px inset`;
      assert.deepEqual(styles, [
        ['touche ivoire', 'rgb(237, 239, 230)', 'rgb(22, 35, 31)', bord('rgb(188, 195, 184)'), '10px'],
        ['touche ambre', 'rgb(242, 165, 22)', 'rgb(22, 35, 31)', bord('rgb(185, 121, 0)'), '10px'],
        ['touche rouge', 'rgb(192, 48, 30)', 'rgb(255, 255, 255)', bord('rgb(134, 29, 16)'), '10px'],
        ['touche vert', 'rgb(43, 118, 74)', 'rgb(255, 255, 255)', bord('rgb(24, 74, 45)'), '10px'],
        ['touche bleu', 'rgb(29, 95, 168)', 'rgb(255, 255, 255)', bord('rgb(16, 61, 112)'), '10px'],
        ['touche noir', 'rgb(49, 68, 62)', 'rgb(237, 239, 230)', bord('rgb(33, 48, 43)'), '10px'],
      ]);
      await tablette.verifierSansProbleme();
    } finally {
      await tablette.fermer();
    }
  });

  test('the longest word sets the label size, between 11 and 26 px', async () => {
    // 660 px wide: keys of (660 − 60) / 4 = 150 px; 500 px high: h / 5 = 30.1.
    const tablette = await ouvrirTablette(banc.navigateur, serveur,
      { jeton, largeur: 660, hauteur: 500 });
    try {
      await tablette.attendrePlateau();
      const touches = await tablette.touches();
      const taille = (libelle) => touches.find((t) => t.libelle === libelle).police;
      assert.equal(taille('Abcdefghijklmnopqrst'), 11);
      assert.equal(taille('Go'), 26);
      // A device with no known state is dimmed, and says so.
      const lampe = await tablette.toucheNommee('Lamp').evaluate((b) => [b.className,
        b.querySelector('.detail').textContent]);
      assert.deepEqual(lampe, ['touche vert eteinte', 'Unavailable']);
    } finally {
      await tablette.fermer();
    }
  });

  test('a state text longer than every word of the name shrinks to the key, the name does not',
    async () => {
      const mesure = async (largeur, hauteur) => {
        const tablette = await ouvrirTablette(banc.navigateur, serveur,
          { jeton, largeur, hauteur });
        try {
          await tablette.attendrePlateau();
          await tablette.verifierSansProbleme();
          return await tablette.toucheNommee('Lamp').evaluate((b) => {
            const d = b.querySelector('.detail');
            return [parseFloat(getComputedStyle(b).fontSize),
              Math.round(parseFloat(getComputedStyle(d).fontSize) * 100) / 100,
              d.scrollWidth <= d.clientWidth];
          });
        } finally {
          await tablette.fermer();
        }
      };
      // 375 px wide: keys of (375 − 48) / 3 = 109 px; "Unavailable" has 11 characters, so
      // (109 − 14) / (11 × 0.68) = 12.70 px, while "Lamp" keeps min(26, h / 5 = 30.35).
      assert.deepEqual(await mesure(375, 667), [26, 12.7, true]);
      // 241 px wide keys: (241 − 14) / 7.48 = 30.3, so the text keeps the key's 26 px.
      assert.deepEqual(await mesure(1024, 768), [26, 26, true]);
    });
});
