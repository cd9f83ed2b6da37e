// The editors of the keys that open an address, type a text or do several actions: each one
// saved with its summary on the grid and its action as the settings view stores it, the
// server's refusals shown on the field they are about (in a step, on that step's field), the
// steps added, moved and removed with the focus kept, and the list editor in French.
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import {
  bancDEssai, dossierTemporaire, ouvrirPageReglages, restesAnglais, toucheDeVue,
} from './aides.mjs';

// A file and a folder that exist, for the address keys that open a path.
const fichiers = dossierTemporaire();
const RAPPORT = join(fichiers, 'Rapport annuel.pdf');
const PHOTOS = join(fichiers, 'Photos');
writeFileSync(RAPPORT, '%PDF-1.4\n');
mkdirSync(PHOTOS);

after(() => {
  rmSync(fichiers, { recursive: true, force: true });
});

const DECK = [{ nom: 'Desk', touches: [
  { id: 'the', place: 0, libelle: 'Tea', couleur: 'ambre', action: { type: 'minuteur', secondes: 300 } },
] }];

const banc = bancDEssai({ reglages: { pages: DECK } });

async function ouvrir(options) {
  await banc.serveur.changerPages(DECK);
  return ouvrirPageReglages(banc.navigateur, banc.serveur, options);
}

const sansModificateur = { ctrl: false, alt: false, maj: false, meta: false };

async function stockee(place) {
  return toucheDeVue(await banc.serveur.vueReglages(), 0, place);
}

async function resumeDe(onglet, place) {
  return (await onglet.cases())[place].resume;
}

// A new key of `type` on the empty slot `place`.
async function nouvelle(onglet, place, type) {
  await onglet.caseN(place).click();
  await onglet.champ('This key').selectOption(type);
}

// The refused field: focused, marked invalid, described by the alert; the only one marked.
function etatDuChamp(page, selecteur) {
  return page.evaluate((sel) => {
    const champ = document.querySelector(sel);
    return {
      existe: champ !== null,
      focus: champ !== null && document.activeElement === champ,
      invalide: champ?.getAttribute('aria-invalid') ?? null,
      decrit: champ?.getAttribute('aria-describedby') ?? null,
      marques: document.querySelectorAll('[aria-invalid="true"]').length,
    };
  }, selecteur);
}

const REFUSE = { existe: true, focus: true, invalide: 'true', decrit: 'avis', marques: 1 };

// Saves, expects the server's `message` as an error on `selecteur`, and nothing stored.
async function verifierRefus(onglet, place, message, selecteur, quoi) {
  await onglet.enregistrerTouche();
  assert.equal(await onglet.attendreAvis(message), true, quoi);
  assert.deepEqual(await etatDuChamp(onglet.page, selecteur), REFUSE, quoi);
  assert.equal(await stockee(place), undefined, quoi);
}

test('an address key: a web address shows its host, a file or folder its name; ' +
  'a refused address is marked on its field', async () => {
  const onglet = await ouvrir();
  try {
    const { page } = onglet;
    const cible = onglet.champ('Web address or file');
    const nomCible = page.locator('#nom-cible');

    // A web address: the name follows the host; no item name under the field.
    await nouvelle(onglet, 1, 'adresse');
    assert.equal(await cible.getAttribute('type'), 'text');
    await cible.fill('  https://www.example.org/docs/page?q=1#haut\n');
    assert.equal(await nomCible.isVisible(), false);
    assert.equal(await onglet.champ('Name on the key').inputValue(), 'www.example.org');
    await onglet.enregistrerTouche();
    assert.equal(await onglet.attendreAvis('Key saved. The tablet is up to date.'), false);
    assert.deepEqual((await stockee(1)).action,
      { type: 'adresse', adresse: 'https://www.example.org/docs/page?q=1#haut' });
    assert.equal(await resumeDe(onglet, 1), 'www.example.org');

    // A file, then a folder given with a trailing slash: the item's name under the field.
    for (const [place, chemin, nom] of [[2, RAPPORT, 'Rapport annuel.pdf'], [3, `${PHOTOS}/`, 'Photos']]) {
      await nouvelle(onglet, place, 'adresse');
      await cible.fill(chemin);
      assert.equal(await nomCible.textContent(), `Opens “${nom}”.`, chemin);
      assert.equal(await nomCible.isVisible(), true, chemin);
      await onglet.enregistrerTouche();
      assert.equal(await onglet.attendreAvis('Key saved. The tablet is up to date.'), false, chemin);
      assert.deepEqual((await stockee(place)).action, { type: 'adresse', adresse: chemin });
      assert.equal(await resumeDe(onglet, place), nom);
      assert.equal((await stockee(place)).libelle, nom);
    }
    // Opened again, the stored key shows its address and its item's name.
    await onglet.caseN(2).click();
    assert.equal(await cible.inputValue(), RAPPORT);
    assert.equal(await nomCible.textContent(), 'Opens “Rapport annuel.pdf”.');

    const refus = [
      ['ftp://x', 'Enter a web address (http or https) or the full path of a file.'],
      ['https://', 'Enter a web address (http or https) or the full path of a file.'],
      ['Documents/notes.txt', 'Enter a web address (http or https) or the full path of a file.'],
      [join(fichiers, 'absent.txt'), 'This file or folder does not exist.'],
      [`https://example.org/${'a'.repeat(1990)}`, 'An address is at most 2,000 characters.'],
    ];
    for (const [adresse, message] of refus) {
      await nouvelle(onglet, 4, 'adresse');
      await cible.fill(adresse);
      await onglet.champ('Name on the key').fill('Bad');
      await verifierRefus(onglet, 4, message, '#cible', adresse.slice(0, 40));
      // The next edit takes the mark away.
      await cible.fill('https://example.org');
      assert.equal((await etatDuChamp(page, '#cible')).marques, 0);
    }
    await onglet.verifierSansProbleme({ statuts: [422] });
  } finally {
    await onglet.fermer();
  }
});

test('a text key: new lines and tabs kept, a live count in characters, a long or empty text ' +
  'refused on the field', async () => {
  const onglet = await ouvrir();
  try {
    const { page } = onglet;
    const saisie = onglet.champ('Text to type');
    const compte = page.locator('#compte-texte');

    await nouvelle(onglet, 1, 'texte');
    assert.equal(await saisie.evaluate((t) => t.tagName), 'TEXTAREA');
    assert.equal(await compte.textContent(), '0 / 500');
    // Typed as a person would: Enter makes a new line in the field, it does not save.
    await saisie.click();
    await page.keyboard.type('Dear Sam,');
    await page.keyboard.press('Enter');
    await page.keyboard.type('Héllo 👋');
    assert.equal(await compte.textContent(), '17 / 500');
    assert.equal((await onglet.avis()).visible, false);
    const texte = 'Dear Sam,\nHéllo 👋\tbye';
    await saisie.fill(texte);
    assert.equal(await compte.textContent(), `${[...texte].length} / 500`);
    // The name is the user's to give: a text proposes none.
    assert.equal(await onglet.champ('Name on the key').inputValue(), '');
    await onglet.champ('Name on the key').fill('Greeting');
    await onglet.enregistrerTouche();
    assert.equal(await onglet.attendreAvis('Key saved. The tablet is up to date.'), false);
    assert.deepEqual((await stockee(1)).action, { type: 'texte', texte });
    assert.equal(await resumeDe(onglet, 1), 'Dear Sam, Héllo 👋 bye');
    await onglet.caseN(1).click();
    assert.equal(await saisie.inputValue(), texte);

    // 500 characters of two UTF-16 units each are still 500: saved.
    await nouvelle(onglet, 2, 'texte');
    await saisie.fill('😀'.repeat(500));
    assert.equal(await compte.textContent(), '500 / 500');
    assert.equal(await compte.evaluate((c) => c.classList.contains('trop')), false);
    await onglet.champ('Name on the key').fill('Smiles');
    await onglet.enregistrerTouche();
    assert.equal(await onglet.attendreAvis('Key saved. The tablet is up to date.'), false);
    assert.equal([...(await stockee(2)).action.texte].length, 500);

    const refus = [
      ['a'.repeat(501), 'A text is at most 500 characters.'],
      ['', 'Enter the text to type.'],
      ['bell \u0007 here', 'A text can hold new lines and tabs, but no other control characters.'],
    ];
    for (const [valeur, message] of refus) {
      await nouvelle(onglet, 3, 'texte');
      await saisie.fill(valeur);
      await onglet.champ('Name on the key').fill('Too much');
      await verifierRefus(onglet, 3, message, '#texte', message);
    }
    // Over the bound, the count says so before the save.
    await saisie.fill('a'.repeat(501));
    assert.equal(await compte.textContent(), '501 / 500');
    assert.equal(await compte.evaluate((c) => c.classList.contains('trop')), true);
    await onglet.verifierSansProbleme({ statuts: [422] });
  } finally {
    await onglet.fermer();
  }
});

// The state of the step list: per step, its heading, type, pause and which of its buttons work.
function etapes(page) {
  return page.$$eval('#suite > li', (items) => items.map((li) => {
    const boutons = [...li.querySelectorAll('.gestes-etape button')];
    return {
      titre: li.querySelector('.tete-etape .titre').textContent,
      type: li.querySelector('select[id^="type-etape-"]').value,
      pause: li.querySelector('input[id^="pause-etape-"]').value,
      boutons: boutons.map((b) => `${b.getAttribute('aria-label')}${b.disabled ? ' (off)' : ''}`),
    };
  }));
}

const focusId = (page) => page.evaluate(() => document.activeElement?.id ?? null);

test('a key of several actions: steps added, filled, moved and removed, the focus following; ' +
  'saved as "3 actions" with every step stored in order', async () => {
  const onglet = await ouvrir();
  try {
    const { page } = onglet;
    await nouvelle(onglet, 1, 'plusieurs');
    // A new list starts with two blank shortcut steps.
    assert.deepEqual(await etapes(page), [
      { titre: 'Step 1', type: 'raccourci', pause: '0',
        boutons: ['Move step 1 up (off)', 'Move step 1 down', 'Remove step 1'] },
      { titre: 'Step 2', type: 'raccourci', pause: '0',
        boutons: ['Move step 2 up', 'Move step 2 down (off)', 'Remove step 2'] },
    ]);
    // The five kinds a step may be, by their names in the key's own type list.
    assert.deepEqual(await page.locator('#type-etape-1 option').evaluateAll((l) =>
      l.map((o) => [o.value, o.textContent])), [
      ['raccourci', 'Keyboard shortcut'], ['application', 'Open an app'], ['son', 'Sound and music'],
      ['adresse', 'Open an address'], ['texte', 'Type a text']]);
    // Each step's fields are named within its group.
    const etape1 = page.getByRole('group', { name: 'Step 1', exact: true });
    assert.equal(await etape1.getByLabel('Key', { exact: true }).count(), 1);
    assert.equal(await etape1.getByLabel('Wait first, in seconds', { exact: true }).count(), 1);

    // Step 1 records a combination in its own field, where Escape too is a key and does not
    // leave the draft; step 2 types a text after half a second.
    await page.locator('#combinaison-etape-1').click();
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#combinaison-etape-1').inputValue(), 'Esc');
    assert.equal(await page.locator('#type').inputValue(), 'plusieurs');
    await page.keyboard.press('Control+KeyC');
    assert.equal(await page.locator('#combinaison-etape-1').inputValue(), 'C');
    assert.deepEqual(await etape1.locator('fieldset input[type="checkbox"]').evaluateAll((l) =>
      l.map((b) => b.checked)), [true, false, false, false]);
    await page.locator('#type-etape-2').selectOption('texte');
    await page.locator('#texte-etape-2').fill('hello\nworld');
    await page.locator('#pause-etape-2').fill('0.5');

    // Added by keyboard: the focus goes to the new step's type.
    await page.locator('#ajouter-etape').focus();
    await page.keyboard.press('Enter');
    assert.equal(await focusId(page), 'type-etape-3');
    await page.locator('#type-etape-3').selectOption('son');
    await page.locator('#commande-etape-3').selectOption('plus');
    await page.locator('#pause-etape-3').fill('2');

    // Moved up twice: the focus stays on "up", then goes to "down" once at the top.
    await page.getByRole('button', { name: 'Move step 3 up', exact: true }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await focusId(page), 'monter-etape-2');
    await page.keyboard.press('Enter');
    assert.equal(await focusId(page), 'descendre-etape-1');
    assert.deepEqual((await etapes(page)).map((e) => [e.titre, e.type, e.pause]), [
      ['Step 1', 'son', '2'], ['Step 2', 'raccourci', '0'], ['Step 3', 'texte', '0.5']]);
    // The fields moved with their steps.
    assert.equal(await page.locator('#commande-etape-1').inputValue(), 'plus');
    assert.equal(await page.locator('#combinaison-etape-2').inputValue(), 'C');
    assert.equal(await page.locator('#texte-etape-3').inputValue(), 'hello\nworld');
    // Down and back: the focus follows the moved step.
    await page.keyboard.press('Enter');
    assert.equal(await focusId(page), 'descendre-etape-2');
    await page.getByRole('button', { name: 'Move step 2 up', exact: true }).click();
    assert.equal((await etapes(page))[0].type, 'son');

    // A fourth step, removed again: the focus goes to the step that takes its place, or to
    // the last one's button.
    await page.locator('#ajouter-etape').click();
    await page.locator('#type-etape-4').selectOption('adresse');
    await page.getByRole('button', { name: 'Remove step 4', exact: true }).focus();
    await page.keyboard.press('Enter');
    assert.equal(await focusId(page), 'retirer-etape-3');
    assert.equal((await etapes(page)).length, 3);

    await onglet.champ('Name on the key').fill('Combo');
    await onglet.enregistrerTouche();
    assert.equal(await onglet.attendreAvis('Key saved. The tablet is up to date.'), false);
    assert.equal(await resumeDe(onglet, 1), '3 actions');
    assert.deepEqual((await stockee(1)).action, { type: 'plusieurs', etapes: [
      { pause: 20, action: { type: 'son', commande: 'plus' } },
      { pause: 0, action: { type: 'raccourci', code: 'KeyC', affichage: 'C',
        modificateurs: { ...sansModificateur, ctrl: true } } },
      { pause: 5, action: { type: 'texte', texte: 'hello\nworld' } },
    ] });

    // Opened again, the steps read as stored.
    await onglet.caseN(0).click();
    await onglet.caseN(1).click();
    assert.deepEqual((await etapes(page)).map((e) => [e.type, e.pause]),
      [['son', '2'], ['raccourci', '0'], ['texte', '0.5']]);
    assert.equal(await page.locator('#texte-etape-3').inputValue(), 'hello\nworld');

    // Ten steps at most: the add button then stops.
    for (let n = 4; n <= 10; n++) {
      await page.locator('#ajouter-etape').click();
    }
    assert.equal((await etapes(page)).length, 10);
    assert.equal(await page.locator('#ajouter-etape').isDisabled(), true);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

// What a person does to a new list (two blank shortcut steps), the refusal and the field.
const REFUS_LISTE = [
  { quoi: 'a list of one step', message: 'A key does 2 to 10 actions.', champ: '#ajouter-etape',
    faire: async (page) => {
      await page.getByRole('button', { name: 'Remove step 2', exact: true }).click();
    } },
  { quoi: 'a pause of 11 s', message: 'Step 2: A pause is 0 to 10 seconds.', champ: '#pause-etape-2',
    faire: async (page) => {
      await page.locator('#type-etape-1').selectOption('son');
      await page.locator('#type-etape-2').selectOption('son');
      await page.locator('#pause-etape-2').fill('11');
    } },
  { quoi: 'a step without its key', message: 'Step 2: “Combo”: pick a keyboard key.',
    champ: '#combinaison-etape-2',
    faire: async (page) => {
      await page.locator('#combinaison-etape-1').click();
      await page.keyboard.press('KeyA');
    } },
  { quoi: 'a step of an unknown app', message: 'Step 1: “Combo”: app not found.',
    champ: '#application-etape-1',
    faire: async (page) => {
      await page.locator('#type-etape-1').selectOption('application');
      // The list has come, and the select is left on "Choose…".
      await page.locator('#application-etape-1:enabled').waitFor();
      await page.locator('#type-etape-2').selectOption('son');
    } },
  { quoi: 'a step of a refused address', message: 'Step 2: Enter a web address (http or https) or the full path of a file.',
    champ: '#cible-etape-2',
    faire: async (page) => {
      await page.locator('#type-etape-1').selectOption('son');
      await page.locator('#type-etape-2').selectOption('adresse');
      await page.locator('#cible-etape-2').fill('ftp://x');
    } },
  { quoi: 'a step of an empty text', message: 'Step 1: Enter the text to type.', champ: '#texte-etape-1',
    faire: async (page) => {
      await page.locator('#type-etape-1').selectOption('texte');
    } },
  { quoi: 'pauses over 30 s in all', message: 'The actions last at most 30 seconds in all.',
    champ: '#pause-etape-3',
    faire: async (page) => {
      await page.locator('#ajouter-etape').click();
      await page.locator('#ajouter-etape').click();
      for (const [n, secondes] of [[1, '9'], [2, '8.5'], [3, '10'], [4, '4']]) {
        await page.locator(`#type-etape-${n}`).selectOption('son');
        await page.locator(`#pause-etape-${n}`).fill(secondes);
      }
    } },
];

test('a refused list or step shows the server\'s message on that step\'s field', async () => {
  const onglet = await ouvrir();
  try {
    const { page } = onglet;
    for (const cas of REFUS_LISTE) {
      await nouvelle(onglet, 2, 'plusieurs');
      await onglet.champ('Name on the key').fill('Combo');
      await cas.faire(page);
      await verifierRefus(onglet, 2, cas.message, cas.champ, cas.quoi);
    }
    // Fixed in place, the same draft saves.
    await page.locator('#pause-etape-3').fill('3');
    await onglet.enregistrerTouche();
    assert.equal(await onglet.attendreAvis('Key saved. The tablet is up to date.'), false);
    assert.deepEqual((await stockee(2)).action.etapes.map((e) => e.pause), [90, 85, 30, 40]);
    assert.equal(await resumeDe(onglet, 2), '4 actions');
    await onglet.verifierSansProbleme({ statuts: [422] });
  } finally {
    await onglet.fermer();
  }
});

test('in French: the list editor, its accessible names, its summary and a step\'s refusal',
  async () => {
    await banc.serveur.reglages('POST', '/langue', { langue: 'fr' });
    const onglet = await ouvrir();
    try {
      const { page } = onglet;
      await onglet.caseN(3).click();
      await onglet.champ('Cette touche sert à').selectOption('plusieurs');
      assert.equal(await onglet.champ('Cette touche sert à').evaluate((s) =>
        s.options[s.selectedIndex].textContent), 'Plusieurs actions');
      assert.deepEqual((await etapes(page)).map((e) => [e.titre, e.boutons]), [
        ['Étape 1', ['Monter l\'étape 1 (off)', 'Descendre l\'étape 1', 'Retirer l\'étape 1']],
        ['Étape 2', ['Monter l\'étape 2', 'Descendre l\'étape 2 (off)', 'Retirer l\'étape 2']],
      ]);
      await page.locator('#type-etape-1').selectOption('adresse');
      await page.locator('#cible-etape-1').fill('/');
      await page.locator('#type-etape-2').selectOption('texte');
      await page.locator('#texte-etape-2').fill('Bonjour');
      await page.getByRole('group', { name: 'Étape 2', exact: true })
        .getByLabel('Attendre d\'abord, en secondes', { exact: true }).fill('12');
      assert.deepEqual(await restesAnglais(page, '#editeur'), []);
      await onglet.champ('Nom sur la touche').fill('Matin');
      await onglet.enregistrerTouche();
      assert.equal(await onglet.attendreAvis('Étape 2 : Une pause dure de 0 à 10 secondes.'), true);
      assert.deepEqual(await etatDuChamp(page, '#pause-etape-2'), REFUSE);

      await page.locator('#pause-etape-2').fill('1.5');
      await onglet.enregistrerTouche();
      assert.equal(await onglet.attendreAvis('Touche enregistrée. La tablette est à jour.'), false);
      assert.equal(await resumeDe(onglet, 3), '2 actions');
      assert.deepEqual((await stockee(3)).action.etapes, [
        { pause: 0, action: { type: 'adresse', adresse: '/' } },
        { pause: 15, action: { type: 'texte', texte: 'Bonjour' } },
      ]);
      // The other two kinds by their French names.
      assert.deepEqual(await onglet.champ('Cette touche sert à').locator('option').evaluateAll((l) =>
        l.slice(-3).map((o) => o.textContent)), ['Ouvrir une adresse', 'Taper un texte', 'Plusieurs actions']);
      await onglet.verifierSansProbleme({ statuts: [422] });
    } finally {
      await onglet.fermer();
      await banc.serveur.reglages('POST', '/langue', { langue: 'en' });
    }
  });
