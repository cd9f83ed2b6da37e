// The settings page as a newcomer first meets it: pairing in the first screen until a tablet
// is paired, key names that fit their tiles at phone width in both languages, and no serious
// accessibility fault (axe-core, injected past the content security policy).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import {
  demarrerServeur, lancerNavigateur, ouvrirPageReglages,
} from './aides.mjs';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// One binary per language, each with the deck a first start makes.
const serveurs = {};
let navigateur;

before(async () => {
  navigateur = await lancerNavigateur();
  serveurs.en = await demarrerServeur({ langue: 'en' });
  serveurs.fr = await demarrerServeur({ langue: 'fr' });
});

after(async () => {
  await navigateur?.close();
  for (const s of Object.values(serveurs)) {
    await s.nettoyer();
  }
});

// Where the pairing elements and the deck's heading stand, as the window shows them.
function positions(page) {
  return page.evaluate(() => {
    const boite = (id) => {
      const e = document.getElementById(id);
      if (!e || e.hidden || !e.getClientRects().length) {
        return null;
      }
      const r = e.getBoundingClientRect();
      return { haut: Math.round(r.top), bas: Math.round(r.bottom) };
    };
    return {
      hauteur: innerHeight,
      adresse: boite('adresse'),
      code: boite('code'),
      qr: boite('qr'),
      appairage: boite('t-tablette'),
      grille: boite('t-grille'),
      sections: [...document.querySelectorAll('main > section')].map((s) => s.getAttribute('aria-labelledby')),
    };
  });
}

const PREMIERS_ECRANS = [
  { largeur: 1280, hauteur: 800 },
  { largeur: 1366, hauteur: 768 },
  { largeur: 800, hauteur: 1000 },
  { largeur: 390, hauteur: 844 },
];

test('with no tablet paired the address, the QR code and the code are in the first screen; ' +
  'once one pairs, the deck comes first again', async () => {
  const serveur = await demarrerServeur();
  try {
    for (const taille of PREMIERS_ECRANS) {
      const onglet = await ouvrirPageReglages(navigateur, serveur, taille);
      try {
        const p = await positions(onglet.page);
        const quoi = JSON.stringify({ taille, p });
        for (const cle of ['adresse', 'code', 'qr']) {
          if (p[cle]) {
            assert.ok(p[cle].bas <= p.hauteur, `${cle} below the first screen: ${quoi}`);
          }
        }
        assert.ok(p.code && p.adresse, quoi);
        assert.ok(p.appairage.haut < p.grille.haut, quoi);
        assert.equal(await onglet.page.locator('#premiers-pas').isVisible(), true);
        // The document itself keeps its order.
        assert.deepEqual(p.sections.slice(0, 2), ['t-grille', 't-tablette']);
        await onglet.verifierSansProbleme();
      } finally {
        await onglet.fermer();
      }
    }

    const onglet = await ouvrirPageReglages(navigateur, serveur, PREMIERS_ECRANS[0]);
    try {
      await serveur.appairer();
      await onglet.page.locator('#appareils > li.appareil').waitFor({ timeout: 15000 });
      await onglet.page.locator('#premiers-pas').waitFor({ state: 'hidden' });
      const p = await positions(onglet.page);
      assert.ok(p.grille.haut < p.appairage.haut, JSON.stringify(p));
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  } finally {
    await serveur.nettoyer();
  }
});

test('a tablet paired just before a save shows at once from the save\'s answer', async () => {
  const serveur = await demarrerServeur();
  const onglet = await ouvrirPageReglages(navigateur, serveur, { ...PREMIERS_ECRANS[0], aller: false });
  try {
    // No periodic refresh runs under the frozen clock: only the answer can tell.
    await onglet.figerHorloge();
    await onglet.aller();
    await onglet.attendrePrete();
    await serveur.appairer();
    await onglet.caseN(0).click();
    await onglet.enregistrerTouche();
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    await onglet.page.locator('#appareils > li.appareil').waitFor({ timeout: 5000 });
    assert.equal(await onglet.page.locator('#premiers-pas').isVisible(), false);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
    await serveur.nettoyer();
  }
});

// The fonts are in and the page has fitted the names to them (on the next frame).
function fontesEtAjustement(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    await new Promise((fin) => requestAnimationFrame(() => requestAnimationFrame(fin)));
  });
}

// For every word of a tile's name and summary: broken across two lines, or cut by its tile.
function mesurerTuiles(page) {
  return page.$$eval('#touches button', (boutons) => boutons.map((b) => {
    const c = b.getBoundingClientRect();
    const mots = [];
    for (const el of b.querySelectorAll('.nom, small')) {
      const texte = el.firstChild;
      if (!texte) {
        continue;
      }
      for (const m of texte.textContent.matchAll(/\S+/g)) {
        const r = document.createRange();
        r.setStart(texte, m.index);
        r.setEnd(texte, m.index + m[0].length);
        const rects = [...r.getClientRects()].filter((x) => x.width > 0);
        const e = el.getBoundingClientRect();
        const dedans = rects.every((x) => x.left >= Math.max(c.left, e.left) - 0.5 &&
          x.right <= Math.min(c.right, e.right) + 0.5 && x.top >= c.top - 0.5 && x.bottom <= c.bottom + 0.5);
        mots.push({ mot: m[0], lignes: rects.length, dedans });
      }
    }
    return {
      nom: b.querySelector('.nom')?.textContent ?? b.textContent,
      resume: b.querySelector('small')?.textContent ?? null,
      mots,
    };
  }));
}

// The deck of a first start, by language: name and summary of each key, in place order.
const DEFAUT = {
  en: [
    ['Copy', 'Ctrl + C'], ['Paste', 'Ctrl + V'], ['Save', 'Ctrl + S'], ['Print', 'Ctrl + P'],
    ['Previous', 'Previous track'], ['Play', 'Play and pause'], ['Next', 'Next track'],
    ['Timer', '5 min'], ['Quieter', 'Quieter'], ['Louder', 'Louder'], ['Mute', 'Mute'],
    ['Add', null],
  ],
  fr: [
    ['Copier', 'Ctrl + C'], ['Coller', 'Ctrl + V'], ['Enregistrer', 'Ctrl + S'],
    ['Imprimer', 'Ctrl + P'], ['Précédent', 'Morceau précédent'], ['Lecture', 'Lecture et pause'],
    ['Suivant', 'Morceau suivant'], ['Minuteur', '5 min'], ['Moins fort', 'Moins fort'],
    ['Plus fort', 'Plus fort'], ['Muet', 'Muet'], ['Ajouter', null],
  ],
};

for (const langue of ['en', 'fr']) {
  test(`at 390 px every default key of the ${langue} deck shows whole: no word broken or cut`,
    async () => {
      const onglet = await ouvrirPageReglages(navigateur, serveurs[langue],
        { largeur: 390, hauteur: 844 });
      try {
        await fontesEtAjustement(onglet.page);
        const tuiles = await mesurerTuiles(onglet.page);
        assert.deepEqual(tuiles.map((t) => [t.nom, t.resume]), DEFAUT[langue]);
        for (const t of tuiles) {
          for (const m of t.mots) {
            assert.equal(m.lignes, 1, `“${m.mot}” of ${t.nom} breaks across lines`);
            assert.ok(m.dedans, `“${m.mot}” of ${t.nom} spills out of its key`);
          }
        }
        await onglet.verifierSansProbleme();
      } finally {
        await onglet.fermer();
      }
    });
}

test('names too long for a phone tile shrink or end in “…”, never break inside a word',
  async () => {
    const serveur = await demarrerServeur({
      reglages: {
        pages: [{
          nom: 'Long',
          touches: [
            { id: 'a', place: 0, libelle: 'Internationalisation', couleur: 'ivoire',
              action: { type: 'raccourci', code: 'KeyZ', affichage: 'Z',
                modificateurs: { ctrl: true, alt: true, maj: true, meta: true } } },
            { id: 'b', place: 1, libelle: 'Presentation mode', couleur: 'bleu',
              action: { type: 'minuteur', secondes: 5399 } },
            { id: 'c', place: 2, libelle: 'Morceau précédent', couleur: 'noir',
              action: { type: 'son', commande: 'precedent' } },
          ],
        }],
      },
    });
    try {
      for (const largeur of [320, 390]) {
        const onglet = await ouvrirPageReglages(navigateur, serveur, { largeur, hauteur: 700 });
        try {
          await fontesEtAjustement(onglet.page);
          const tuiles = (await mesurerTuiles(onglet.page)).slice(0, 3);
          for (const t of tuiles) {
            for (const m of t.mots) {
              assert.equal(m.lignes, 1, `${largeur} px: “${m.mot}” of ${t.nom} breaks`);
              assert.ok(m.dedans, `${largeur} px: “${m.mot}” of ${t.nom} spills out`);
            }
            // What had to be cut says so, and the whole text stays in the tooltip.
            const cases = await onglet.page.$$eval('#touches button', (l) => l.slice(0, 3)
              .map((b) => b.title));
            for (const [i, titre] of cases.entries()) {
              const { nom, resume } = tuiles[i];
              if (nom.endsWith('…') || resume.endsWith('…')) {
                assert.ok(titre.length > 0, `${largeur} px: ${nom} is cut without a tooltip`);
              }
            }
          }
        } finally {
          await onglet.fermer();
        }
      }
    } finally {
      await serveur.nettoyer();
    }
  });

// Serious and critical findings of axe-core, as "rule: target" lines.
async function axe(page) {
  await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => ['serious', 'critical'].includes(v.impact))
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
  });
}

test('axe-core finds no serious or critical fault, wide and narrow, in both languages, ' +
  'with a refused field on show', async () => {
  for (const langue of ['en', 'fr']) {
    for (const taille of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
      const onglet = await ouvrirPageReglages(navigateur, serveurs[langue], taille);
      try {
        const { page } = onglet;
        // axe-core adds styles of its own, which the policy refuses: the page is checked first.
        await onglet.verifierSansProbleme();
        assert.deepEqual(await axe(page), [], `${langue} ${taille.largeur} px, as it opens`);
        // An empty slot saved as it is: the name field is refused and marked.
        await onglet.caseN(11).click();
        await onglet.enregistrerTouche();
        await page.locator('#avis.erreur:not([hidden])').waitFor();
        await page.locator('[aria-invalid="true"]').waitFor();
        assert.deepEqual(await axe(page), [], `${langue} ${taille.largeur} px, with a refusal`);
        assert.deepEqual(onglet.erreursScript, []);
      } finally {
        await onglet.fermer();
      }
    }
  }
});
