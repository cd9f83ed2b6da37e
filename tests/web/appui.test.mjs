// Presses: touch and mouse, short and long, cancelled by moving, and failures. The page's clock
// is frozen and moved by hand, so the thresholds are met exactly without real waiting.
import assert from 'node:assert/strict';
import { beforeEach, afterEach, test } from 'node:test';
import { attendreQue, bancDEssai, centre, Doigt, ouvrirTablette, touche } from './aides.mjs';

let jeton;
let tablette;
let doigt;

const banc = bancDEssai({
  reglages: {
    pages: [{
      nom: 'Desk',
      touches: [
        touche.minuteur('tempo', 0, 'Tea', 90),
        touche.maison('lampe', 1, 'Lamp', 'light.salon'),
        touche.maison('prise', 2, 'Plug', 'switch.prise', 'bleu'),
      ],
    }],
  },
}, {
  pret: async () => {
    jeton = await banc.serveur.appairer();
  },
});

beforeEach(async () => {
  tablette = await ouvrirTablette(banc.navigateur, banc.serveur,
    { jeton, toucher: true, aller: false });
  await tablette.page.clock.install();
  await tablette.aller();
  await tablette.attendrePlateau();
  await tablette.page.clock.pauseAt(Date.now() + 60000);
  doigt = await Doigt.pour(tablette.page);
});

afterEach(async () => {
  // Put the timer back to rest for the next test.
  await banc.serveur.requete('POST', '/api/appui', {
    corps: { id: 'tempo', long: true }, entetes: { 'X-Jeton': jeton },
  });
  try {
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

async function appuyerDoigt(libelle, { tenir = 0, glisse = 0 } = {}) {
  const { x, y } = await centre(tablette.toucheNommee(libelle));
  await doigt.poser(x, y);
  if (glisse) {
    await doigt.glisser(x + glisse, y);
  }
  if (tenir) {
    await tablette.page.clock.runFor(tenir);
  }
  await doigt.lever();
}

function attendreAppuis(n) {
  return attendreQue(() => tablette.appuis.length >= n, { quoi: `${n} press request(s)` });
}

function phaseMinuteur() {
  return tablette.page.waitForFunction(() => {
    const v = document.querySelector('#plateau .touche .valeur');
    return v && (v.getAttribute('data-id') ? 'marche' : v.textContent);
  }, null, { timeout: 10000 }).then((h) => h.jsonValue());
}

test('a touch held 700 ms is a short press; 701 ms is a long one', async () => {
  await appuyerDoigt('Tea', { tenir: 700 });
  await attendreAppuis(1);
  assert.deepEqual(tablette.appuis[0], { id: 'tempo', long: false });
  // The server started the timer and every tablet's view shows it running.
  await tablette.page.waitForSelector('#plateau .valeur[data-id="tempo"]', { timeout: 10000 });

  await appuyerDoigt('Tea', { tenir: 701 });
  await attendreAppuis(2);
  assert.deepEqual(tablette.appuis[1], { id: 'tempo', long: true });
  await tablette.page.waitForSelector('#plateau .valeur[data-id="tempo"]',
    { state: 'detached', timeout: 10000 });
  assert.equal(await phaseMinuteur(), '1:30');
  assert.equal(tablette.appuis.length, 2);
});

test('the key looks held down while the finger is on it', async () => {
  const cle = tablette.toucheNommee('Lamp');
  const avant = await cle.locator('.contenu').boundingBox();
  const { x, y } = await centre(cle);
  await doigt.poser(x, y);
  const pendant = await cle.evaluate((b) => [b.className, getComputedStyle(b).boxShadow]);
  // The lamp's state is unknown here, so it is drawn dim as well.
  assert.deepEqual(pendant, ['touche vert eteinte enfoncee', 'rgba(0, 0, 0, 0.35) 0px 5px 0px 0px inset']);
  const enfonce = await cle.locator('.contenu').boundingBox();
  assert.equal(Math.round(enfonce.y - avant.y), 5);
  await doigt.lever();
  assert.equal(await cle.getAttribute('class'), 'touche vert eteinte');
});

test('a touch that moves 31 px is no press; one that moves 30 px is', async () => {
  await appuyerDoigt('Lamp', { glisse: 31 });
  assert.equal(await tablette.toucheNommee('Lamp').getAttribute('class'), 'touche vert eteinte');
  await appuyerDoigt('Plug', { glisse: -30 });
  await attendreAppuis(1);
  assert.deepEqual(tablette.appuis, [{ id: 'prise', long: false }]);
});

test('a click within 800 ms of a touchend is ignored; a later click is a short press', async () => {
  await appuyerDoigt('Lamp');
  await attendreAppuis(1);
  await tablette.page.clock.runFor(800);
  await tablette.toucheNommee('Plug').click();
  await tablette.page.clock.runFor(1);
  await tablette.toucheNommee('Lamp').click();
  await attendreAppuis(2);
  assert.deepEqual(tablette.appuis, [{ id: 'lampe', long: false }, { id: 'lampe', long: false }]);
});

test('a mouse press is never long', async () => {
  const { x, y } = await centre(tablette.toucheNommee('Tea'));
  const souris = tablette.page.mouse;
  await souris.move(x, y);
  await souris.down();
  await tablette.page.clock.runFor(1500);
  await souris.up();
  await attendreAppuis(1);
  assert.deepEqual(tablette.appuis, [{ id: 'tempo', long: false }]);
});

test('a failed press shows the server message, which goes away after 6 s', async () => {
  const message = tablette.page.locator('#message');
  assert.equal(await message.isVisible(), false);
  await appuyerDoigt('Lamp');
  await message.waitFor({ state: 'visible', timeout: 10000 });
  assert.equal(await message.textContent(), 'Home Assistant is not connected yet.');
  await tablette.page.clock.runFor(5900);
  assert.equal(await message.isVisible(), true);
  await tablette.page.clock.runFor(200);
  assert.equal(await message.isVisible(), false);
});

test('a press the computer never answers shows the fallback message', async () => {
  // The server's answer is lost: the request is failed at the network level.
  await tablette.page.route('**/api/appui', (route) => route.abort('connectionrefused'));
  await appuyerDoigt('Plug');
  const message = tablette.page.locator('#message');
  await message.waitFor({ state: 'visible', timeout: 10000 });
  assert.equal(await message.textContent(), 'The computer did not answer. Try again.');
});
