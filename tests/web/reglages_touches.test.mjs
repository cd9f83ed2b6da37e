// The settings page's deck: the key grid with its names and summaries, and the key editor
// (recording a combination, saving, removing, changing the type, timers, apps).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import {
  attendreQue, bancDEssai, dossierApplications, ouvrirPageReglages, toucheDeVue,
} from './aides.mjs';

let apps;

const mods = (ctrl, alt, maj, meta) => ({ ctrl, alt, maj, meta });
const raccourci = (id, place, libelle, couleur, code, affichage, modificateurs) =>
  ({ id, place, libelle, couleur, action: { type: 'raccourci', code, modificateurs, affichage } });
const app = (id, place, libelle, couleur, chemin, nom) =>
  ({ id, place, libelle, couleur, action: { type: 'application', chemin, nom } });
const son = (id, place, libelle, commande) =>
  ({ id, place, libelle, couleur: 'noir', action: { type: 'son', commande } });
const minuteur = (id, place, libelle, secondes) =>
  ({ id, place, libelle, couleur: 'ambre', action: { type: 'minuteur', secondes } });

const BUREAU = {
  nom: 'Desk',
  touches: [
    raccourci('redo', 0, 'Redo', 'ivoire', 'KeyZ', 'Z', mods(true, true, true, true)),
    raccourci('switch', 1, 'Switch', 'ambre', 'Tab', 'Tab', mods(false, true, false, false)),
    raccourci('refresh', 2, 'Refresh', 'rouge', 'F5', '', mods(false, false, true, true)),
    app('shell', 3, 'Shell', 'vert', '/bin/sh', 'Terminal'),
    app('other', 4, 'Other', 'bleu', '/bin/sh', ''),
    son('plus', 5, 'Up', 'plus'),
    son('moins', 6, 'Down', 'moins'),
    son('muet', 7, 'Mute', 'muet'),
    son('lecture', 8, 'Play', 'lecture'),
    son('suivant', 9, 'Next', 'suivant'),
    son('precedent', 10, 'Back', 'precedent'),
  ],
};
const CUISINE = {
  nom: 'Kitchen',
  touches: [
    minuteur('tea', 0, 'Tea', 300),
    minuteur('egg', 1, 'Egg', 90),
    minuteur('toast', 2, 'Toast', 45),
    minuteur('roast', 3, 'Roast', 3661),
    { id: 'lamp', place: 4, libelle: 'Lamp', couleur: 'vert',
      action: { type: 'maison', entite: 'light.salon' } },
  ],
};
const DECK = [BUREAU, CUISINE];

const banc = bancDEssai(() => {
  apps = dossierApplications([
    { nom: 'Text Editor', fichier: 'editor.desktop' },
    { nom: 'Calculator', fichier: 'calc.desktop', systeme: true },
    { nom: 'Photo Organiser And Darkroom Suite', fichier: 'photos.desktop', systeme: true },
  ]);
  return { reglages: { pages: DECK }, env: apps.env };
});

after(() => {
  apps?.effacer();
});

// Each test starts from the same deck.
async function ouvrir(options) {
  await banc.serveur.changerPages(DECK);
  return ouvrirPageReglages(banc.navigateur, banc.serveur, options);
}

async function allerA(onglet, nom) {
  await onglet.page.locator('#pages button:not(.discret)', { hasText: new RegExp(`^${nom}$`) })
    .click();
  await onglet.page.locator('#pages button[aria-pressed="true"]',
    { hasText: new RegExp(`^${nom}$`) }).waitFor();
}

function cases(onglet) {
  return onglet.cases().then((l) => l.map(({ classe, nom, resume }) =>
    [classe.split(/\s+/).filter((c) => c !== '').sort().join(' '), nom, resume]));
}

function boites(onglet) {
  return onglet.editeur().locator('fieldset input[type="checkbox"]')
    .evaluateAll((l) => l.map((b) => b.checked));
}

function vue() {
  return banc.serveur.vueReglages();
}

// The keys of the current page as the page last sent them; the server drops members it does
// not know, so only the request shows what the page really sends.
function suivreEnvois(page) {
  const envois = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/reglages/pages') {
      envois.push(r.postDataJSON().pages);
    }
  });
  return envois;
}

test('the grid names every action type and shows empty slots as Add', async () => {
  const onglet = await ouvrir();
  try {
    assert.deepEqual(await onglet.onglets(), [
      { nom: 'Desk', presse: true }, { nom: 'Kitchen', presse: false }]);
    assert.deepEqual(await onglet.boutonsDePage(), ['Add a page', 'Rename', 'Delete page']);
    assert.deepEqual(await cases(onglet), [
      ['ivoire', 'Redo', 'Ctrl + Alt + Shift + Windows + Z'],
      ['ambre', 'Switch', 'Alt + Tab'],
      ['rouge', 'Refresh', 'Shift + Windows + …'],
      ['vert', 'Shell', 'Terminal'],
      ['bleu', 'Other', 'App'],
      ['noir', 'Up', 'Louder'],
      ['noir', 'Down', 'Quieter'],
      ['noir', 'Mute', 'Mute'],
      ['noir', 'Play', 'Play and pause'],
      ['noir', 'Next', 'Next track'],
      ['noir', 'Back', 'Previous track'],
      ['vide', 'Add', null],
    ]);
    assert.deepEqual((await onglet.cases()).map((c) => c.presse),
      [true, false, false, false, false, false, false, false, false, false, false, false]);

    // The key colours, as on the tablet; an empty slot is dashed.
    const styles = await onglet.page.$$eval('#touches button', (l) => l.map((b) => {
      const s = getComputedStyle(b);
      return [s.backgroundColor, s.color];
    }));
    assert.deepEqual(styles.slice(0, 6), [
      ['rgb(237, 239, 230)', 'rgb(22, 35, 31)'],
      ['rgb(242, 165, 22)', 'rgb(22, 35, 31)'],
      ['rgb(192, 48, 30)', 'rgb(255, 255, 255)'],
      ['rgb(43, 118, 74)', 'rgb(255, 255, 255)'],
      ['rgb(29, 95, 168)', 'rgb(255, 255, 255)'],
      ['rgb(49, 68, 62)', 'rgb(237, 239, 230)'],
    ]);
    const vide = await onglet.caseN(11).evaluate((b) => {
      const s = getComputedStyle(b);
      return [s.backgroundColor, s.borderTopStyle, s.borderTopWidth, s.borderTopColor, s.color];
    });
    assert.deepEqual(vide, ['rgba(0, 0, 0, 0)', 'dashed', '2px', 'rgb(93, 113, 105)',
      'rgb(169, 184, 176)']);
    const choisie = await onglet.caseN(0).evaluate((b) => {
      const s = getComputedStyle(b);
      return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
    });
    assert.deepEqual(choisie, ['solid', '3px', 'rgb(255, 255, 255)', '3px']);

    // Four equal columns of keys a little wider than tall.
    const cadres = await onglet.page.$$eval('#touches button', (l) => l.map((b) => {
      const r = b.getBoundingClientRect();
      return { x: Math.round(r.left), y: Math.round(r.top), l: r.width, h: r.height };
    }));
    assert.equal(new Set(cadres.map((b) => b.x)).size, 4);
    assert.deepEqual(cadres.map((b) => [...new Set(cadres.map((c) => c.y))].indexOf(b.y)),
      [0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2]);
    for (const b of cadres) {
      assert.ok(Math.abs(b.l / b.h - 1.15) < 0.02, `${b.l} x ${b.h}`);
    }

    await onglet.caseN(3).click();
    assert.deepEqual((await onglet.cases()).map((c) => c.presse).indexOf(true), 3);

    await allerA(onglet, 'Kitchen');
    assert.deepEqual(await onglet.onglets(), [
      { nom: 'Desk', presse: false }, { nom: 'Kitchen', presse: true }]);
    assert.deepEqual(await cases(onglet), [
      ['ambre', 'Tea', '5 min'],
      ['ambre', 'Egg', '1 min 30 s'],
      ['ambre', 'Toast', '45 s'],
      ['ambre', 'Roast', '61 min 1 s'],
      ['vert', 'Lamp', 'light.salon'],
      ...Array(7).fill(['vide', 'Add', null]),
    ]);
    // A page change selects its first slot.
    assert.deepEqual((await onglet.cases()).map((c) => c.presse).indexOf(true), 0);
    assert.equal(await onglet.champ('Minutes').inputValue(), '5');
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

// The view as a Mac would send it; the other routes are left alone.
async function surMac(page, changer = {}) {
  await page.route((url) => url.pathname === '/api/reglages', async (route) => {
    const reponse = await route.fetch();
    const vue = await reponse.json();
    await route.fulfill({ response: reponse, json: { ...vue, systeme: 'mac', ...changer } });
  });
}

const SYSTEMES = {
  linux: {
    resume: 'Ctrl + Alt + Shift + Windows + Z',
    boites: ['Ctrl', 'Alt', 'Shift', 'Windows'],
    exemple: 'Alt + F4',
  },
  mac: {
    resume: 'Ctrl + Option + Shift + Cmd + Z',
    boites: ['Ctrl', 'Option', 'Shift', 'Cmd'],
    exemple: 'Cmd + Q',
  },
};

for (const [systeme, attendu] of Object.entries(SYSTEMES)) {
  test(`on a ${systeme} view the modifiers carry the ${systeme} names`, async () => {
    const onglet = await ouvrir({ aller: false });
    try {
      const { page } = onglet;
      if (systeme === 'mac') {
        await surMac(page);
      }
      await onglet.aller();
      await onglet.attendrePrete();
      assert.equal((await onglet.cases())[0].resume, attendu.resume);
      const groupe = onglet.editeur().locator('fieldset');
      assert.equal((await groupe.locator('legend').textContent()).trim(), 'Keys held down');
      assert.deepEqual(await groupe.locator('label').evaluateAll((l) =>
        l.map((e) => e.textContent.trim())), attendu.boites);
      for (const nom of attendu.boites) {
        assert.equal(await groupe.getByRole('checkbox', { name: nom, exact: true }).isChecked(),
          true);
      }
      assert.ok(await onglet.editeur().getByText('If the system catches the combination first,' +
        ` such as ${attendu.exemple}, check the boxes and press the last key alone.`,
      { exact: true }).isVisible());
      assert.equal(await page.locator('#s-clavier').isVisible(), systeme === 'mac');
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  });
}

test('on a Mac the permission section follows the keyboard permission flag, and Allow shortcuts asks once, quietly',
  async () => {
    for (const clavier of [false, true]) {
      const onglet = await ouvrir({ aller: false });
      try {
        const { page } = onglet;
        await surMac(page, { clavier });
        const demandes = [];
        await page.route((url) => url.pathname === '/api/reglages/clavier', async (route) => {
          demandes.push([route.request().method(), route.request().postDataJSON()]);
          // Linux has no permission to ask for: the answer is the view a Mac would give.
          const vue = await banc.serveur.vueReglages();
          await route.fulfill({ json: { ...vue, systeme: 'mac', clavier } });
        });
        await onglet.aller();
        await onglet.attendrePrete();
        assert.equal(await page.locator('#s-clavier').isVisible(), true);
        assert.equal((await page.locator('#etat-clavier').textContent()).trim(), clavier
          ? 'Quillmarsh can send shortcuts and playback keys.'
          : 'macOS asks for your permission before an app can press keys for you. Without it,' +
            ' shortcuts and playback do nothing; volume, apps, timers and Home Assistant work.');
        const bouton = page.locator('#clavier');
        assert.equal(await bouton.isVisible(), !clavier);
        if (!clavier) {
          assert.equal((await bouton.textContent()).trim(), 'Allow shortcuts');
          await bouton.click();
          await attendreQue(() => demandes.length === 1, { quoi: 'POST /clavier' });
          assert.deepEqual(demandes, [['POST', {}]]);
          // No success notice follows a request for the permission.
          await page.waitForLoadState('networkidle');
          assert.equal((await onglet.avis()).visible, false);
        }
        await onglet.verifierSansProbleme();
      } finally {
        await onglet.fermer();
      }
    }
  });

test('a new shortcut key: recording combinations, hand-set boxes, save, then remove', async () => {
  const onglet = await ouvrir();
  try {
    const { page } = onglet;
    const envois = suivreEnvois(page);
    await allerA(onglet, 'Kitchen');
    await onglet.caseN(6).click();
    const editeur = onglet.editeur();
    assert.equal(await onglet.champ('This key').evaluate((s) =>
      s.options[s.selectedIndex].textContent), 'Keyboard shortcut');
    assert.deepEqual(await onglet.champ('This key').evaluate((s) =>
      [...s.options].map((o) => [o.value, o.textContent])), [
      ['raccourci', 'Keyboard shortcut'], ['application', 'Open an app'],
      ['son', 'Sound and music'], ['minuteur', 'Timer'], ['maison', 'Home Assistant'],
      ['adresse', 'Open an address'], ['texte', 'Type a text'], ['plusieurs', 'Several actions']]);
    assert.equal(await editeur.getByRole('radio', { name: 'Ivory', exact: true }).isChecked(), true);
    assert.deepEqual(await editeur.locator('input[type="radio"]').evaluateAll((l) =>
      l.map((r) => r.title)), ['Ivory', 'Amber', 'Red', 'Green', 'Blue', 'Dark grey']);
    assert.equal(await editeur.getByRole('button', { name: 'Remove', exact: true }).count(), 0);
    assert.equal(await editeur.getByRole('button', { name: 'Save key', exact: true }).count(), 1);
    const nom = onglet.champ('Name on the key');
    assert.equal(await nom.inputValue(), '');
    assert.equal(await nom.getAttribute('maxlength'), '24');
    const cle = onglet.champ('Key');
    assert.equal(await cle.inputValue(), '');
    assert.equal(await cle.getAttribute('placeholder'), 'Click here, then press the combination');
    assert.equal(await cle.evaluate((c) => c.readOnly), true);
    assert.deepEqual(await boites(onglet), [false, false, false, false]);

    await cle.click();
    await page.keyboard.press('Shift');
    assert.equal(await cle.inputValue(), '');
    assert.deepEqual(await boites(onglet), [false, false, false, false]);
    // Option (Alt) changes the character, not the key's name.
    await page.keyboard.press('Alt+KeyC');
    assert.equal(await cle.inputValue(), 'C');
    assert.deepEqual(await boites(onglet), [false, true, false, false]);
    // On a Mac, Option with C types ç and Option with E starts a dead key.
    const optionMac = [['ç', 'KeyC', 67, 'C'], ['Dead', 'KeyE', 69, 'E']];
    for (const [key, code, keyCode, nomAttendu] of optionMac) {
      await cle.evaluate((c, init) => c.dispatchEvent(new KeyboardEvent('keydown',
        { ...init, altKey: true, bubbles: true, cancelable: true })), { key, code, keyCode });
      assert.equal(await cle.inputValue(), nomAttendu);
      assert.deepEqual(await boites(onglet), [false, true, false, false]);
    }
    await page.keyboard.press('Shift+Tab');
    assert.equal(await cle.inputValue(), 'Tab');
    assert.deepEqual(await boites(onglet), [false, false, true, false]);
    assert.equal(await cle.evaluate((c) => c === document.activeElement), true);
    await page.keyboard.press('Tab');
    assert.equal(await cle.evaluate((c) => c === document.activeElement), false);
    assert.equal(await cle.inputValue(), 'Tab');

    // A combination the system would catch: the boxes by hand, then the last key alone.
    await editeur.getByRole('checkbox', { name: 'Windows', exact: true }).check();
    await cle.click();
    await page.keyboard.press('KeyQ');
    assert.equal(await cle.inputValue(), 'Q');
    assert.deepEqual(await boites(onglet), [false, false, true, true]);
    await page.keyboard.press('Control+KeyQ');
    assert.deepEqual(await boites(onglet), [true, false, false, false]);
    await editeur.getByRole('checkbox', { name: 'Windows', exact: true }).check();
    await cle.click();
    await page.keyboard.press('KeyQ');
    assert.deepEqual(await boites(onglet), [true, false, false, true]);

    await nom.fill('Quit');
    await editeur.getByRole('radio', { name: 'Amber', exact: true }).check();
    await onglet.enregistrerTouche();
    assert.equal(await onglet.attendreAvis('Key saved. The tablet is up to date.'), false);
    const rangee = await onglet.cases();
    assert.deepEqual(rangee[6], {
      classe: 'ambre', nom: 'Quit', resume: 'Ctrl + Windows + Q', presse: true,
    });
    const attendue = {
      place: 6, libelle: 'Quit', couleur: 'ambre', action: {
        type: 'raccourci', code: 'KeyQ', modificateurs: mods(true, false, false, true),
        affichage: 'Q',
      },
    };
    const stockee = toucheDeVue(await vue(), 1, 6);
    assert.match(stockee.id,
      /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(stockee, { id: stockee.id, ...attendue });
    // Sent without the editor's mark of a new key.
    assert.deepEqual(envois.at(-1)[1].touches.find((t) => t.place === 6), stockee);
    const fichier = JSON.parse(readFileSync(join(banc.serveur.dossier, 'reglages.json'), 'utf8'));
    assert.deepEqual(fichier.pages[1].touches.find((t) => t.place === 6), stockee);
    // The other keys of the page are still there.
    assert.equal((await vue()).pages[1].touches.length, CUISINE.touches.length + 1);
    assert.equal(await editeur.getByRole('button', { name: 'Remove', exact: true }).count(), 1);
    assert.equal(await cle.inputValue(), 'Q');

    await editeur.getByRole('button', { name: 'Remove', exact: true }).click();
    assert.equal(await onglet.attendreAvis('Key removed.'), false);
    assert.deepEqual((await onglet.cases())[6], {
      classe: 'vide', nom: 'Add', resume: null, presse: true,
    });
    assert.equal(toucheDeVue(await vue(), 1, 6), undefined);
    assert.equal((await vue()).pages[1].touches.length, CUISINE.touches.length);
    assert.equal(await editeur.getByRole('button', { name: 'Remove', exact: true }).count(), 0);
    assert.equal(await onglet.champ('Name on the key').inputValue(), '');
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('saving over a stored key replaces it at its slot', async () => {
  const onglet = await ouvrir();
  try {
    await onglet.caseN(1).click();
    assert.equal(await onglet.champ('Key').inputValue(), 'Tab');
    assert.deepEqual(await boites(onglet), [false, true, false, false]);
    await onglet.champ('Name on the key').fill('Windows');
    await onglet.editeur().getByRole('radio', { name: 'Blue', exact: true }).check();
    await onglet.enregistrerTouche();
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    const pages = (await vue()).pages;
    assert.equal(pages[0].touches.length, BUREAU.touches.length);
    assert.deepEqual(toucheDeVue({ pages }, 0, 1),
      { ...BUREAU.touches[1], libelle: 'Windows', couleur: 'bleu' });
    assert.deepEqual((await onglet.cases())[1],
      { classe: 'bleu', nom: 'Windows', resume: 'Alt + Tab', presse: true });
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('a type change starts the blank action of the new type and keeps name and colour',
  async () => {
    const onglet = await ouvrir();
    try {
      const envois = suivreEnvois(onglet.page);
      await allerA(onglet, 'Kitchen');
      const type = onglet.champ('This key');
      const nom = onglet.champ('Name on the key');
      const ambre = onglet.editeur().getByRole('radio', { name: 'Amber', exact: true });
      assert.equal(await onglet.champ('Minutes').inputValue(), '5');

      await type.selectOption('son');
      assert.equal(await onglet.champ('Command').evaluate((s) => s.value), 'lecture');
      assert.deepEqual(await onglet.champ('Command').evaluate((s) =>
        [...s.options].map((o) => [o.value, o.textContent])), [
        ['plus', 'Louder'], ['moins', 'Quieter'], ['muet', 'Mute'], ['lecture', 'Play and pause'],
        ['suivant', 'Next track'], ['precedent', 'Previous track']]);
      assert.deepEqual([await nom.inputValue(), await ambre.isChecked()], ['Tea', true]);
      // A typed (here: stored) name is not replaced by the command's name.
      await onglet.champ('Command').selectOption('suivant');
      assert.equal(await nom.inputValue(), 'Tea');

      await type.selectOption('raccourci');
      assert.equal(await onglet.champ('Key').inputValue(), '');
      assert.deepEqual(await boites(onglet), [false, false, false, false]);
      await type.selectOption('minuteur');
      assert.deepEqual([await onglet.champ('Minutes').inputValue(),
        await onglet.champ('Seconds').inputValue()], ['5', '0']);
      assert.ok(await onglet.editeur().getByText('One press starts or pauses, a long press resets.',
        { exact: true }).isVisible());
      await type.selectOption('son');
      assert.deepEqual([await nom.inputValue(), await ambre.isChecked()], ['Tea', true]);
      // Nothing is stored before Save key.
      assert.deepEqual(toucheDeVue(await vue(), 1, 0), CUISINE.touches[0]);
      await onglet.enregistrerTouche();
      await onglet.attendreAvis('Key saved. The tablet is up to date.');
      const attendue = {
        id: 'tea', place: 0, libelle: 'Tea', couleur: 'ambre',
        action: { type: 'son', commande: 'lecture' },
      };
      assert.deepEqual(toucheDeVue(await vue(), 1, 0), attendue);
      // Nothing of the earlier types goes along.
      assert.deepEqual(envois.at(-1)[1].touches.find((t) => t.place === 0), attendue);
      assert.deepEqual((await onglet.cases())[0].resume, 'Play and pause');

      // On an empty name the command's name is proposed, and follows the next choice.
      await onglet.caseN(8).click();
      await type.selectOption('son');
      await onglet.champ('Command').selectOption('muet');
      assert.equal(await nom.inputValue(), 'Mute');
      await onglet.champ('Command').selectOption('plus');
      assert.equal(await nom.inputValue(), 'Louder');
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  });

test('a timer of 1 min 30 s stores 90; 0 s is refused and the message stays', async () => {
  const onglet = await ouvrir({ aller: false });
  try {
    const { page } = onglet;
    await onglet.figerHorloge();
    await onglet.aller();
    await onglet.attendrePrete();
    await allerA(onglet, 'Kitchen');
    await onglet.caseN(7).click();
    await onglet.champ('This key').selectOption('minuteur');
    const minutes = onglet.champ('Minutes');
    const secondes = onglet.champ('Seconds');
    assert.deepEqual(await minutes.evaluate((m) => [m.type, m.min, m.max]), ['number', '0', '1440']);
    assert.deepEqual(await secondes.evaluate((m) => [m.type, m.min, m.max]), ['number', '0', '59']);
    await minutes.fill('1');
    await secondes.fill('30');
    await onglet.champ('Name on the key').fill('Pasta');
    await onglet.enregistrerTouche();
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    assert.deepEqual(toucheDeVue(await vue(), 1, 7).action, { type: 'minuteur', secondes: 90 });
    assert.equal((await onglet.cases())[7].resume, '1 min 30 s');
    // A success notice goes away on its own.
    await page.clock.runFor(3600);
    assert.equal((await onglet.avis()).visible, false);

    await minutes.fill('');
    await secondes.fill('45');
    await onglet.enregistrerTouche();
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    assert.deepEqual(toucheDeVue(await vue(), 1, 7).action, { type: 'minuteur', secondes: 45 });

    await minutes.fill('0');
    await secondes.fill('0');
    const refus = await banc.serveur.reglages('POST', '/pages', {
      pages: [BUREAU, { ...CUISINE, touches: [...CUISINE.touches,
        { ...toucheDeVue(await vue(), 1, 7), action: { type: 'minuteur', secondes: 0 } }] }],
    });
    assert.equal(refus.statut, 422);
    assert.equal(refus.json.erreur, '“Pasta”: set between 1 second and 24 hours.');
    await onglet.enregistrerTouche();
    assert.equal(await onglet.attendreAvis(refus.json.erreur), true);
    await page.clock.runFor(8000);
    assert.deepEqual(await onglet.avis(), { texte: refus.json.erreur, erreur: true, visible: true });
    // The edited key stays as it was typed; the stored one is unchanged.
    assert.deepEqual([await minutes.inputValue(), await secondes.inputValue()], ['0', '0']);
    assert.deepEqual(toucheDeVue(await vue(), 1, 7).action, { type: 'minuteur', secondes: 45 });
    assert.equal((await onglet.cases())[7].resume, '45 s');
    assert.equal(await onglet.editeur().getByRole('button', { name: 'Remove', exact: true })
      .count(), 1);
    await onglet.verifierSansProbleme({ statuts: [422] });
  } finally {
    await onglet.fermer();
  }
});

// The app select has its options.
function listeArrivee(onglet) {
  return onglet.editeur().getByLabel('App', { exact: true }).locator('option').nth(1)
    .waitFor({ state: 'attached' });
}

// Holds the page's requests to one settings route until `lacher` is called.
async function retenirRoute(page, chemin) {
  const tenues = [];
  let lacher;
  const libre = new Promise((fin) => { lacher = fin; });
  await page.route((url) => url.pathname === chemin, async (route) => {
    tenues.push(route.request().url());
    await libre;
    await route.continue();
  });
  return { tenues, lacher: () => lacher() };
}

test('app keys: the list loads once, names are proposed until one is typed', async () => {
  const onglet = await ouvrir();
  try {
    const { page } = onglet;
    const { tenues, lacher } = await retenirRoute(page, '/api/reglages/applications');
    await allerA(onglet, 'Kitchen');
    await onglet.caseN(9).click();
    await onglet.champ('This key').selectOption('application');
    const liste = onglet.champ('App');
    await attendreQue(() => tenues.length === 1, { quoi: 'the app list request' });
    assert.equal(await liste.isDisabled(), true);
    assert.deepEqual(await liste.evaluate((s) => [...s.options].map((o) => o.textContent)),
      ['Looking for apps…']);
    lacher();
    await listeArrivee(onglet);
    const options = await liste.evaluate((s) => [...s.options].map((o) => [o.value, o.textContent]));
    assert.deepEqual(options[0], ['', 'Choose…']);
    const nos = options.filter(([, n]) => Object.keys(apps.chemins).includes(n));
    assert.deepEqual(nos, [
      [apps.chemins.Calculator, 'Calculator'],
      [apps.chemins['Photo Organiser And Darkroom Suite'], 'Photo Organiser And Darkroom Suite'],
      [apps.chemins['Text Editor'], 'Text Editor'],
    ]);

    const nom = onglet.champ('Name on the key');
    await liste.selectOption(apps.chemins.Calculator);
    assert.equal(await nom.inputValue(), 'Calculator');
    await liste.selectOption(apps.chemins['Photo Organiser And Darkroom Suite']);
    assert.equal(await nom.inputValue(), 'Photo Organiser And Dark');
    await liste.selectOption(apps.chemins['Text Editor']);
    assert.equal(await nom.inputValue(), 'Text Editor');
    await nom.fill('Notes');
    await liste.selectOption(apps.chemins.Calculator);
    assert.equal(await nom.inputValue(), 'Notes');
    await onglet.enregistrerTouche();
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    assert.deepEqual(toucheDeVue(await vue(), 1, 9).action,
      { type: 'application', chemin: apps.chemins.Calculator, nom: 'Calculator' });
    assert.deepEqual((await onglet.cases())[9].resume, 'Calculator');
    assert.equal(await liste.inputValue(), apps.chemins.Calculator);

    // The list is cached for the page's life.
    await onglet.caseN(10).click();
    await onglet.champ('This key').selectOption('application');
    await listeArrivee(onglet);
    assert.equal(tenues.length, 1);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('an app list that arrives after a type change leaves the new type alone', async () => {
  const onglet = await ouvrir();
  try {
    const { page } = onglet;
    const { tenues, lacher } = await retenirRoute(page, '/api/reglages/applications');
    await allerA(onglet, 'Kitchen');
    await onglet.caseN(9).click();
    await onglet.champ('This key').selectOption('application');
    await attendreQue(() => tenues.length === 1, { quoi: 'the app list request' });
    await onglet.champ('This key').selectOption('minuteur');
    const reponse = page.waitForResponse((r) =>
      new URL(r.url()).pathname === '/api/reglages/applications');
    lacher();
    await (await reponse).finished();
    // Nothing can show that the list did not land; give it a moment to do the wrong thing.
    await page.waitForTimeout(300);
    assert.equal(await onglet.champ('Minutes').inputValue(), '5');
    assert.equal(await onglet.editeur().getByLabel('App', { exact: true }).count(), 0);
    // The list that arrived is kept for the next app key.
    await onglet.champ('This key').selectOption('application');
    await listeArrivee(onglet);
    assert.equal(tenues.length, 1);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});
