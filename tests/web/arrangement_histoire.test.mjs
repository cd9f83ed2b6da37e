// Undo and redo in the settings page: five changes of different kinds stepped back and forth,
// each step an ordinary save, and the question asked when another tab changed the pages.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  bancDEssai, demarrerServeur, glisserSouris, ouvrirPageReglages, placesDe, suivreEnvois, touche,
} from './aides.mjs';

const DECK = [
  {
    nom: 'Desk',
    touches: [
      touche.minuteur('tea', 0, 'Tea', 300),
      touche.son('vol', 1, 'Volume', 'plus'),
      touche.raccourci('copy', 5, 'Copy'),
    ],
  },
  { nom: 'Music', touches: [touche.son('play', 0, 'Play', 'lecture')] },
];

const banc = bancDEssai({ reglages: { pages: DECK } });

async function ouvrir() {
  await banc.serveur.changerPages(DECK);
  return ouvrirPageReglages(banc.navigateur, banc.serveur);
}

const vue = () => banc.serveur.vueReglages();
const outil = (o, nom) => o.page.locator('#arrangement button', { hasText: new RegExp(`^${nom}$`) });

// Runs `geste` and waits for the save of all pages it makes.
async function sauver(o, geste) {
  const reponse = o.page.waitForResponse((r) => r.request().method() === 'POST' &&
    new URL(r.url()).pathname === '/api/reglages/pages');
  await geste();
  assert.equal((await reponse).status(), 200);
}

test('undo and redo step through five changes, shortcuts and buttons alike', async () => {
  const o = await ouvrir();
  try {
    const { page } = o;
    const envois = suivreEnvois(page);
    assert.equal(await outil(o, 'Undo').getAttribute('aria-disabled'), 'true');
    assert.equal(await outil(o, 'Undo').getAttribute('title'), 'Ctrl + Z');
    const etats = [(await vue()).pages];
    const noter = async () => etats.push((await vue()).pages);

    await o.caseN(0).click();
    await sauver(o, () => page.keyboard.press('Alt+ArrowRight'));
    await noter();
    await sauver(o, () => page.keyboard.press('Alt+PageDown'));
    await noter();
    await sauver(o, () => outil(o, 'Duplicate').click());
    await noter();
    await sauver(o, () => outil(o, 'Move page left').click());
    await noter();
    // A key saved from the editor is a change like the others.
    await o.caseN(0).click();
    await o.champ('Name on the key').fill('Tunes');
    await sauver(o, () => o.enregistrerTouche());
    await noter();
    assert.equal(new Set(etats.map((e) => JSON.stringify(e))).size, 6);

    for (let k = 4; k >= 0; k--) {
      await sauver(o, () => page.keyboard.press('Control+z'));
      assert.deepEqual((await vue()).pages, etats[k], `undo to state ${k}`);
    }
    assert.equal(await o.attendreAvis('Change undone.'), false);
    assert.equal(await outil(o, 'Undo').getAttribute('aria-disabled'), 'true');
    await page.keyboard.press('Control+z');
    assert.equal(await o.attendreAvis('Nothing to undo.'), false);
    assert.deepEqual(await o.onglets(), [{ nom: 'Desk', presse: true }, { nom: 'Music', presse: false }]);
    assert.deepEqual(placesDe(await vue(), 0), { 0: 'tea', 1: 'vol', 5: 'copy' });

    for (let k = 1; k <= 3; k++) {
      await sauver(o, () => outil(o, 'Redo').click());
      assert.deepEqual((await vue()).pages, etats[k], `redo to state ${k}`);
    }
    await sauver(o, () => page.keyboard.press('Control+Shift+Z'));
    await sauver(o, () => page.keyboard.press('Control+y'));
    assert.deepEqual((await vue()).pages, etats[5]);
    assert.equal(await o.attendreAvis('Change redone.'), false);
    await page.keyboard.press('Control+Shift+Z');
    assert.equal(await o.attendreAvis('Nothing to redo.'), false);
    // Five changes, five undos, five redos: each one save, nothing else sent.
    assert.equal(envois.length, 15);

    // A new change after an undo drops the steps that were undone.
    await sauver(o, () => page.keyboard.press('Control+z'));
    await o.caseN(2).click();
    await sauver(o, () => page.keyboard.press('Alt+ArrowLeft'));
    assert.equal(await outil(o, 'Redo').getAttribute('aria-disabled'), 'true');
    // In a text field, Ctrl+Z is the field's own.
    const avant = (await vue()).pages;
    await o.champ('Name on the key').fill('Something');
    await page.keyboard.press('Control+z');
    await page.waitForTimeout(300);
    assert.deepEqual((await vue()).pages, avant);
    await o.verifierSansProbleme();
  } finally {
    await o.fermer();
  }
});

test('undo asks before replacing pages that another tab changed', async () => {
  const o = await ouvrir();
  let autre = null;
  try {
    const { page } = o;
    await o.caseN(0).click();
    await sauver(o, () => page.keyboard.press('Alt+ArrowRight'));
    const apresMoi = (await vue()).pages;
    autre = await ouvrirPageReglages(banc.navigateur, banc.serveur);

    // The other tab removes a key.
    await autre.caseN(5).click();
    await autre.editeur().getByRole('button', { name: 'Remove' }).click();
    await autre.attendreAvis('Key removed.');
    const apresAutre = (await vue()).pages;
    assert.deepEqual(placesDe({ pages: apresAutre }, 0), { 0: 'vol', 1: 'tea' });

    const envois = suivreEnvois(page);
    await page.keyboard.press('Control+z');
    const question = page.locator('dialog.question');
    await question.waitFor({ state: 'visible' });
    assert.equal(await page.getByRole('dialog').getAttribute('aria-labelledby'), 'question-titre');
    assert.equal(await question.locator('h2').textContent(), 'The pages changed elsewhere');
    assert.equal(await question.evaluate((d) => d.open && d.matches(':modal')), true);
    await question.getByRole('button', { name: 'Keep them' }).click();
    assert.equal(await o.attendreAvis('The pages stay as they are.'), false);
    assert.equal(envois.length, 0);
    assert.deepEqual((await vue()).pages, apresAutre);
    // The grid shows what the other tab left.
    assert.equal((await o.cases())[5].classe, 'vide');

    // Again, and this time the question is answered the other way.
    await sauver(autre, async () => {
      await autre.caseN(1).click();
      await autre.page.keyboard.press('Alt+ArrowDown');
    });
    await page.keyboard.press('Control+z');
    await question.waitFor({ state: 'visible' });
    await sauver(o, () => question.getByRole('button', { name: 'Replace them' }).click());
    assert.equal(await o.attendreAvis('Change undone.'), false);
    // Back to this tab's own arrangement, the removed key with it.
    assert.deepEqual((await vue()).pages, apresMoi);
    assert.equal(await question.count(), 0);
    // Escape is a "no" too.
    await autre.caseN(0).click();
    await sauver(autre, () => autre.page.keyboard.press('Alt+ArrowRight'));
    await page.keyboard.press('Control+Shift+Z');
    await question.waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    assert.equal(await o.attendreAvis('The pages stay as they are.'), false);
    assert.equal(envois.length, 1);
    await o.verifierSansProbleme();
    await autre.verifierSansProbleme();
  } finally {
    await autre?.fermer();
    await o.fermer();
  }
});

test('the history keeps fifty steps back; slots, swaps and decks compared as the page does', async () => {
  const o = await ouvrir();
  try {
    const r = await o.page.evaluate(() => {
      const a = window.arrangement;
      const h = new a.Histoire();
      h.depart([{ nom: 'P0', touches: [] }]);
      for (let i = 1; i <= 60; i++) {
        h.noter([{ nom: `P${i}`, touches: [] }]);
      }
      // The same arrangement twice is one step.
      h.noter([{ touches: [], nom: 'P60' }]);
      let retours = 0;
      let plusAncien = null;
      while (h.peut(-1)) {
        const etape = h.pas(-1);
        h.avancer(-1, etape.cible);
        plusAncien = etape.cible[0].nom;
        retours++;
      }
      const page = { nom: 'P', touches: [7, 9, 10, 11].map((place) => ({ id: `k${place}`, place })) };
      const pleine = { nom: 'F', touches: Array.from({ length: 12 }, (_, place) => ({ id: `f${place}`, place })) };
      const echange = a.deplacer([page], { page: 0, place: 7 }, { page: 0, place: 9 });
      return {
        retours,
        plusAncien,
        libres: [a.placeLibre(page), a.placeLibre(page, 9), a.placeLibre(pleine)],
        voisines: ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'].map((f) => [a.voisine(0, f), a.voisine(7, f), a.voisine(11, f)]),
        // The other keys keep their order in the list.
        echange: echange[0].touches.map((t) => `${t.id}@${t.place}`),
        rien: a.deplacer([page], { page: 0, place: 0 }, { page: 0, place: 3 }),
        plein: a.versPage([page, pleine], { page: 0, place: 7 }, 1),
        memes: a.memesPages([{ nom: 'x', touches: [{ id: 'a', place: 1 }] }], [{ touches: [{ place: 1, id: 'a' }], nom: 'x' }]),
        differents: a.memesPages([{ nom: 'x', touches: [] }], [{ nom: 'y', touches: [] }]),
        copie: a.copier({ id: 'a', place: 2, image: 'f'.repeat(64), image_absente: true, libelle: 'A' }, 'b'),
        nom: a.nomFichier(new Date(2024, 0, 5)),
      };
    });
    assert.deepEqual(r, {
      retours: 50,
      plusAncien: 'P10',
      libres: [0, 0, -1],
      voisines: [[-1, 6, 10], [1, -1, -1], [-1, 3, 7], [4, 11, -1]],
      echange: ['k7@9', 'k9@7', 'k10@10', 'k11@11'],
      rien: null,
      plein: { plein: true },
      memes: true,
      differents: false,
      copie: { id: 'b', place: 2, libelle: 'A' },
      nom: 'quillmarsh-2024-01-05.json',
    });
    await o.verifierSansProbleme();
  } finally {
    await o.fermer();
  }
});

test('a move the server refuses leaves the grid as stored and says why', async () => {
  // A settings file is not checked when read: a key that no save would accept.
  const serveur = await demarrerServeur({
    reglages: { pages: [{ nom: 'Desk', touches: [touche.minuteur('tea', 0, 'Tea', 300), touche.minuteur('egg', 1, 'Egg', 0)] }] },
  });
  try {
    const o = await ouvrirPageReglages(banc.navigateur, serveur);
    try {
      await glisserSouris(o.page, o.caseN(0), o.caseN(3));
      assert.equal(await o.attendreAvis('“Egg”: set between 1 second and 24 hours.'), true);
      assert.deepEqual((await o.cases()).map((c) => c.nom).slice(0, 4), ['Tea', 'Egg', 'Add', 'Add']);
      assert.deepEqual(placesDe(await serveur.vueReglages(), 0), { 0: 'tea', 1: 'egg' });
      assert.equal(await outil(o, 'Undo').getAttribute('aria-disabled'), 'true');
      await o.verifierSansProbleme({ statuts: [422] });
    } finally {
      await o.fermer();
    }
  } finally {
    await serveur.nettoyer();
  }
});
