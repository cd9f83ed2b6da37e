// Home Assistant in the settings page: connecting and disconnecting through the form, refused
// addresses and tokens, and the device list of Home Assistant keys. A small stand-in for
// Home Assistant's REST interface listens on loopback.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import {
  attendreQue, bancDEssai, MaisonFactice, ouvrirPageReglages, toucheDeVue,
} from './aides.mjs';

let maison;

const etat = (entity_id, state, friendly_name) => ({
  entity_id, state, attributes: friendly_name ? { friendly_name } : {},
});
const ETATS = [
  etat('light.salon', 'on', 'Living room lamp'),
  etat('switch.cafe', 'off', 'coffee machine'),
  etat('sensor.temp', '21.5'),
  etat('media_player.tv', 'off', 'Television'),
  etat('cover.garage', 'closed', 'Garage door on the north side of the house'),
];

const banc = bancDEssai(async () => {
  maison = await new MaisonFactice({ etats: ETATS }).demarrer();
  return { reglages: { pages: [{ nom: 'Home', touches: [] }] } };
});

after(async () => {
  await maison?.fermer();
});

const VIDE = [{ nom: 'Home', touches: [] }];

async function deconnecter() {
  await banc.serveur.changerPages(VIDE);
  const { statut, texte } = await banc.serveur.reglages('POST', '/maison', { url: '', jeton: '' });
  assert.equal(statut, 200, texte);
}

async function connecter() {
  await banc.serveur.changerPages(VIDE);
  const { statut, texte } = await banc.serveur.reglages('POST', '/maison',
    { url: maison.url, jeton: maison.jeton });
  assert.equal(statut, 200, texte);
}

function formulaire(onglet) {
  const f = onglet.page.locator('#maison');
  return {
    url: f.getByLabel('Address', { exact: true }),
    jeton: f.getByLabel('Long-lived access token', { exact: true }),
    relier: f.getByRole('button', { name: 'Connect', exact: true }),
    delier: onglet.page.locator('#delier'),
  };
}

test('connect through the form, refused address and token, then disconnect', async () => {
  await deconnecter();
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
  try {
    const { page } = onglet;
    const f = formulaire(onglet);
    assert.equal(await f.url.inputValue(), '');
    assert.equal(await f.url.getAttribute('spellcheck'), 'false');
    assert.equal(await f.jeton.getAttribute('type'), 'password');
    assert.equal(await f.jeton.getAttribute('autocomplete'), 'off');
    assert.equal(await f.delier.isVisible(), false);
    assert.equal(await f.delier.getAttribute('class'), 'discret');
    assert.equal((await f.delier.textContent()).trim(), 'Disconnect');
    for (const aide of [
      'Connect your installation to put lights, covers, scenes and sensors on the deck.' +
        ' The token stays on this computer.',
      'Create the token in Home Assistant: your profile, Security tab, bottom of the page.',
    ]) {
      assert.ok(await page.getByText(aide, { exact: true }).isVisible(), aide);
    }

    // The server's own example address is the one the field shows as a placeholder.
    const mauvaise = await banc.serveur.reglages('POST', '/maison',
      { url: 'http://ha/lovelace', jeton: 'x' });
    assert.equal(mauvaise.statut, 422);
    const exemple = /^The address looks like (http:\/\/\S+:8123)$/.exec(mauvaise.json.erreur);
    assert.ok(exemple, mauvaise.json.erreur);
    assert.equal(await f.url.getAttribute('placeholder'), exemple[1]);

    const refus = [
      { url: 'http://ha/lovelace', jeton: maison.jeton, message: mauvaise.json.erreur },
      { url: maison.url, jeton: 'wrong-token', message: 'Home Assistant refuses the access token.' },
      { url: maison.url, jeton: '', message: 'Paste a long-lived access token from Home Assistant.' },
    ];
    for (const { url, jeton, message } of refus) {
      await f.url.fill(url);
      await f.jeton.fill(jeton);
      await f.relier.click();
      assert.equal(await onglet.attendreAvis(message), true);
      assert.deepEqual([await f.url.inputValue(), await f.jeton.inputValue()], [url, jeton]);
      assert.equal(await f.delier.isVisible(), false);
      assert.deepEqual((await banc.serveur.vueReglages()).maison, { relie: false, url: '' });
    }

    // Blanks around and a slash at the end are cleaned by the server.
    await f.url.fill(` ${maison.url}/ `);
    await f.jeton.fill(maison.jeton);
    await f.relier.click();
    assert.equal(await onglet.attendreAvis('Home Assistant is connected.'), false);
    assert.equal(await f.jeton.inputValue(), '');
    assert.equal(await f.delier.isVisible(), true);
    assert.deepEqual((await banc.serveur.vueReglages()).maison, { relie: true, url: maison.url });

    // The stored address comes back on the next load; the token never does.
    await page.reload();
    await onglet.attendrePrete();
    assert.deepEqual([await f.url.inputValue(), await f.jeton.inputValue()], [maison.url, '']);
    assert.equal(await f.delier.isVisible(), true);

    await f.delier.click();
    assert.equal(await onglet.attendreAvis('Home Assistant is disconnected.'), false);
    assert.equal(await f.url.inputValue(), '');
    assert.equal(await f.delier.isVisible(), false);
    assert.deepEqual((await banc.serveur.vueReglages()).maison, { relie: false, url: '' });
    await onglet.verifierSansProbleme({ statuts: [422] });
  } finally {
    await onglet.fermer();
  }
});

const AIDE_APPAREILS = 'Lights, plugs, covers, scenes and scripts can be controlled.' +
  ' Sensors and locks are display only.';

function appareils(onglet) {
  return onglet.champ('Device').evaluate((s) => [...s.options].map((o) => [o.value, o.textContent]));
}

test('Home Assistant keys: connect first, then the devices with proposed names', async () => {
  await deconnecter();
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
  try {
    const { page } = onglet;
    const listes = [];
    let lacher = () => {};
    await page.route((url) => url.pathname === '/api/reglages/entites', async (route) => {
      listes.push(route.request().method());
      const libre = new Promise((fin) => { lacher = fin; });
      await libre;
      await route.continue();
    });
    const editeur = onglet.editeur();
    await onglet.champ('This key').selectOption('maison');
    assert.ok(await editeur.getByText('Connect Home Assistant first, further down this page.',
      { exact: true }).isVisible());
    assert.equal(listes.length, 0);

    // Connecting from the form redraws the Home Assistant key being edited.
    const f = formulaire(onglet);
    await f.url.fill(maison.url);
    await f.jeton.fill(maison.jeton);
    await f.relier.click();
    await onglet.attendreAvis('Home Assistant is connected.');
    await attendreQue(() => listes.length === 1, { quoi: 'the device list request' });
    assert.ok(await editeur.getByText('Reading devices…', { exact: true }).isVisible());
    lacher();
    await onglet.champ('Device').waitFor();
    assert.deepEqual(await appareils(onglet), [
      ['', 'Choose…'],
      ['switch.cafe', 'coffee machine (switch.cafe)'],
      ['cover.garage', 'Garage door on the north side of the house (cover.garage)'],
      ['light.salon', 'Living room lamp (light.salon)'],
      ['sensor.temp', 'sensor.temp (sensor.temp)'],
    ]);
    assert.ok(await editeur.getByText(AIDE_APPAREILS, { exact: true }).isVisible());

    const nom = onglet.champ('Name on the key');
    const appareil = onglet.champ('Device');
    await appareil.selectOption('switch.cafe');
    assert.equal(await nom.inputValue(), 'coffee machine');
    await appareil.selectOption('cover.garage');
    assert.equal(await nom.inputValue(), 'Garage door on the north');
    await appareil.selectOption('light.salon');
    assert.equal(await nom.inputValue(), 'Living room lamp');
    await nom.fill('Lamp');
    await appareil.selectOption('sensor.temp');
    assert.equal(await nom.inputValue(), 'Lamp');
    await appareil.selectOption('light.salon');
    await onglet.enregistrerTouche();
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    assert.deepEqual(toucheDeVue(await banc.serveur.vueReglages(), 0, 0).action,
      { type: 'maison', entite: 'light.salon' });
    assert.equal((await onglet.cases())[0].resume, 'light.salon');
    assert.equal(await appareil.inputValue(), 'light.salon');

    // Cached for the page's life, until the next connect or disconnect.
    await onglet.caseN(1).click();
    await onglet.champ('This key').selectOption('maison');
    await onglet.champ('Device').waitFor();
    assert.equal(listes.length, 1);
    await f.url.fill(maison.url);
    await f.jeton.fill(maison.jeton);
    await f.relier.click();
    await onglet.attendreAvis('Home Assistant is connected.');
    await attendreQue(() => listes.length === 2, { quoi: 'the list asked again after a connect' });
    lacher();
    await onglet.champ('Device').waitFor();
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('a device list that fails shows its message in place of the fields, and is asked again',
  async () => {
    await connecter();
    const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
    try {
      const editeur = onglet.editeur();
      const jeton = maison.jeton;
      maison.jeton = 'rotated';
      try {
        await onglet.champ('This key').selectOption('maison');
        await editeur.getByText('Home Assistant refuses the access token.', { exact: true })
          .waitFor();
        assert.equal(await onglet.champ('Device').count(), 0);
        assert.equal(await editeur.getByText(AIDE_APPAREILS, { exact: true }).count(), 0);
      } finally {
        maison.jeton = jeton;
      }
      // Not cached: the next Home Assistant key asks again, and this time gets the list.
      await onglet.caseN(2).click();
      await onglet.champ('This key').selectOption('maison');
      await onglet.champ('Device').waitFor();
      assert.equal((await appareils(onglet)).length, 5);
      await onglet.verifierSansProbleme({ statuts: [422] });
    } finally {
      await onglet.fermer();
    }
  });
