// The key editor for a newcomer: a name proposed for every type, a refused field focused and
// marked, notices that go with what caused them, and the keyboard (Enter, Escape, the focus
// after a save, a focus ring that shows on the dark grid).
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import {
  bancDEssai, dossierApplications, MaisonFactice, ouvrirPageReglages, toucheDeVue,
} from './aides.mjs';

let apps;
let maison;

const VIDE = [{ nom: 'Desk', touches: [
  { id: 'the', place: 0, libelle: 'Tea', couleur: 'ambre', action: { type: 'minuteur', secondes: 300 } },
] }];

const banc = bancDEssai(async () => {
  apps = dossierApplications([{ nom: 'Text Editor', fichier: 'editor.desktop' }]);
  maison = await new MaisonFactice({ etats: [
    { entity_id: 'light.salon', state: 'on', attributes: { friendly_name: 'Living room lamp' } },
  ] }).demarrer();
  return { reglages: { pages: VIDE }, env: apps.env };
}, {
  pret: async (b) => {
    const { statut, texte } = await b.serveur.reglages('POST', '/maison',
      { url: maison.url, jeton: maison.jeton });
    assert.equal(statut, 200, texte);
  },
});

after(async () => {
  apps?.effacer();
  await maison?.fermer();
});

async function ouvrir(options) {
  await banc.serveur.changerPages(VIDE);
  return ouvrirPageReglages(banc.navigateur, banc.serveur, options);
}

const choisirDans = (onglet, etiquette, valeur) => onglet.champ(etiquette).selectOption(valeur);

// A new key of each type, on an empty slot, saved without typing a name: what the user does
// in the type's fields, and the name that the key then has.
const NOUVELLES = [
  {
    type: 'raccourci', nom: 'Ctrl + Shift + K',
    faire: async (o) => {
      await o.champ('Key').click();
      await o.page.keyboard.press('Control+Shift+KeyK');
    },
  },
  { type: 'raccourci', nom: 'Ctrl+Alt+Shift+Windows+Z',
    faire: async (o) => {
      await o.champ('Key').click();
      await o.page.keyboard.press('Control+Alt+Shift+Meta+KeyZ');
    } },
  { type: 'son', nom: 'Play and pause', faire: async () => {} },
  { type: 'son', nom: 'Louder', faire: (o) => choisirDans(o, 'Command', 'plus') },
  { type: 'minuteur', nom: '5 min', faire: async () => {} },
  { type: 'minuteur', nom: '1 min 30 s', faire: async (o) => {
    await o.champ('Minutes').fill('1');
    await o.champ('Seconds').fill('30');
  } },
  { type: 'application', nom: 'Text Editor', faire: async (o) => {
    await o.champ('App').locator('option').nth(1).waitFor({ state: 'attached' });
    await o.champ('App').selectOption({ label: 'Text Editor' });
  } },
  { type: 'maison', nom: 'Living room lamp', faire: async (o) => {
    await o.champ('Device').locator('option').nth(1).waitFor({ state: 'attached' });
    await choisirDans(o, 'Device', 'light.salon');
  } },
];

test('a new key of every type is saved without typing a name: the name follows the choices',
  async () => {
    const onglet = await ouvrir();
    try {
      for (const [i, cas] of NOUVELLES.entries()) {
        const place = 1 + i;
        await onglet.caseN(place).click();
        if (cas.type !== 'raccourci') {
          await choisirDans(onglet, 'This key', cas.type);
        }
        await cas.faire(onglet);
        assert.equal(await onglet.champ('Name on the key').inputValue(), cas.nom, cas.type);
        await onglet.enregistrerTouche();
        assert.equal(await onglet.attendreAvis('Key saved. The tablet is up to date.'), false,
          `${cas.type} ${cas.nom}`);
        const stockee = toucheDeVue(await banc.serveur.vueReglages(), 0, place);
        assert.equal(stockee?.libelle, cas.nom, cas.type);
      }
      // A name typed by the user is never replaced; a switch of type clears a proposal.
      await onglet.caseN(10).click();
      await choisirDans(onglet, 'This key', 'son');
      assert.equal(await onglet.champ('Name on the key').inputValue(), 'Play and pause');
      await choisirDans(onglet, 'This key', 'raccourci');
      assert.equal(await onglet.champ('Name on the key').inputValue(), '');
      await onglet.champ('Name on the key').fill('Mine');
      await choisirDans(onglet, 'This key', 'minuteur');
      assert.equal(await onglet.champ('Name on the key').inputValue(), 'Mine');
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  });

// Each refusal of the server, how to provoke it in a new key, and the field it is about.
const REFUS = [
  { quoi: 'no name', champ: '#libelle', message: 'A key name has 1 to 24 characters.',
    faire: (o) => o.champ('Name on the key').fill('') },
  { quoi: 'no key recorded', champ: '#combinaison', message: '“Keyless”: pick a keyboard key.',
    faire: (o) => o.champ('Name on the key').fill('Keyless') },
  { quoi: 'a timer of nothing', champ: '#minutes',
    message: '“Nothing”: set between 1 second and 24 hours.',
    faire: async (o) => {
      await choisirDans(o, 'This key', 'minuteur');
      await o.champ('Minutes').fill('0');
      await o.champ('Name on the key').fill('Nothing');
    } },
];

test('a refused field is focused and marked, tied to the alert; the next edit clears both',
  async () => {
    const onglet = await ouvrir();
    try {
      const { page } = onglet;
      for (const cas of REFUS) {
        await onglet.caseN(11).click();
        await cas.faire(onglet);
        await onglet.enregistrerTouche();
        assert.equal(await onglet.attendreAvis(cas.message), true, cas.quoi);
        const etat = () => page.evaluate((sel) => {
          const champ = document.querySelector(sel);
          const avis = document.getElementById('avis');
          return {
            focus: document.activeElement === champ,
            invalide: champ.getAttribute('aria-invalid'),
            decrit: champ.getAttribute('aria-describedby'),
            role: avis.getAttribute('role'),
            marques: document.querySelectorAll('[aria-invalid="true"]').length,
          };
        }, cas.champ);
        assert.deepEqual(await etat(), {
          focus: true, invalide: 'true', decrit: 'avis', role: 'alert', marques: 1,
        }, cas.quoi);
        // Typing in the name field is an edit of the draft.
        await onglet.champ('Name on the key').fill('Edited');
        assert.equal((await onglet.avis()).visible, false, cas.quoi);
        assert.deepEqual({ ...(await etat()), focus: undefined }, {
          focus: undefined, invalide: null, decrit: null, role: 'alert', marques: 0,
        }, cas.quoi);
      }
      // A success is a status, not an alert.
      await onglet.caseN(0).click();
      await onglet.enregistrerTouche();
      await onglet.attendreAvis('Key saved. The tablet is up to date.');
      assert.equal(await page.locator('#avis').getAttribute('role'), 'status');
      await onglet.verifierSansProbleme({ statuts: [422] });
    } finally {
      await onglet.fermer();
    }
  });

// What makes a notice out of date: another selection, a type change, any edit of the draft.
const APRES = [
  ['another key selected', (o) => o.caseN(0).click()],
  ['the type changed', (o) => choisirDans(o, 'This key', 'son')],
  ['a colour picked', (o) => o.editeur().getByRole('radio', { name: 'Red', exact: true }).check()],
  ['a key recorded', async (o) => {
    await o.champ('Key').click();
    await o.page.keyboard.press('KeyJ');
  }],
];

test('a notice goes as soon as the selection or the draft changes', async () => {
  const onglet = await ouvrir();
  try {
    for (const [quoi, faire] of APRES) {
      await onglet.caseN(5).click();
      await onglet.enregistrerTouche();
      assert.equal(await onglet.attendreAvis('A key name has 1 to 24 characters.'), true);
      await faire(onglet);
      assert.equal((await onglet.avis()).visible, false, `the error stays after ${quoi}`);
    }
    await onglet.caseN(0).click();
    await onglet.enregistrerTouche();
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    await onglet.champ('Name on the key').fill('Green tea');
    assert.equal((await onglet.avis()).visible, false, 'the success stays after an edit');
    await onglet.verifierSansProbleme({ statuts: [422] });
  } finally {
    await onglet.fermer();
  }
});

// Relative luminance and contrast ratio of "rgb(r, g, b)" colours.
function luminance(rgb) {
  const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map((c) => {
    const v = Number(c) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const contraste = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)].sort((m, n) => n - m);
  return (x + 0.05) / (y + 0.05);
};

test('by keyboard: Enter saves and the focus stays on the key, Escape drops the draft, ' +
  'and the focus ring shows against the grid and every key colour', async () => {
  const onglet = await ouvrir();
  try {
    const { page } = onglet;
    await onglet.caseN(0).focus();
    await page.keyboard.press('Enter');
    const nom = onglet.champ('Name on the key');
    await nom.focus();
    await nom.fill('Green tea');
    await page.keyboard.press('Enter');
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    assert.equal(await onglet.caseN(0).evaluate((b) => b === document.activeElement), true,
      'the focus left the saved key');
    assert.equal(toucheDeVue(await banc.serveur.vueReglages(), 0, 0).libelle, 'Green tea');

    await nom.fill('Draft only');
    await page.keyboard.press('Escape');
    assert.equal(await nom.inputValue(), 'Green tea');
    assert.equal(await onglet.caseN(0).evaluate((b) => b === document.activeElement), true);
    // In the Key field Escape is recorded, not a way out.
    await onglet.caseN(3).click();
    await onglet.champ('Key').click();
    await page.keyboard.press('Escape');
    assert.equal(await onglet.champ('Key').inputValue(), 'Esc');

    // The ring's colours, measured on a focused key, against the grid and each key colour.
    await onglet.caseN(2).focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    const anneau = await onglet.caseN(2).evaluate((b) => {
      const s = getComputedStyle(b);
      return { ombre: s.boxShadow, selection: s.outlineColor, visible: b.matches(':focus-visible') };
    });
    assert.equal(anneau.visible, true);
    const bandes = anneau.ombre.match(/rgba?\([^)]*\)/g);
    assert.equal(bandes.length, 2, anneau.ombre);
    const grille = await page.locator('#touches').evaluate((t) => getComputedStyle(t).backgroundColor);
    assert.ok(contraste(bandes[1], grille) >= 3, `${bandes[1]} on the grid`);
    for (const couleur of ['#edefe6', '#f2a516', '#c0301e', '#2b764a', '#1d5fa8', '#31443e']) {
      const rgb = `rgb(${[1, 3, 5].map((i) => parseInt(couleur.slice(i, i + 2), 16)).join(', ')})`;
      assert.ok(Math.max(...bandes.map((b) => contraste(b, rgb))) >= 3, `ring on ${couleur}`);
    }
    // The selection's white ring is not the focus ring.
    assert.ok(!bandes.includes('rgb(255, 255, 255)'));
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});
