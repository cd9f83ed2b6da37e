// Timer keys: the time left, the count-down between views, pause, and the blinking end.
import assert from 'node:assert/strict';
import { afterEach, beforeEach, test } from 'node:test';
import { bancDEssai, ouvrirTablette, touche } from './aides.mjs';

let jeton;
let tablette;

const banc = bancDEssai({
  reglages: {
    pages: [{
      nom: 'Desk',
      touches: [
        touche.minuteur('m61', 0, 'Tea', 61),
        touche.minuteur('m1', 1, 'Egg', 1, 'bleu'),
        touche.minuteur('m3600', 2, 'Roast', 3600, 'noir'),
      ],
    }],
  },
}, {
  pret: async () => {
    jeton = await banc.serveur.appairer();
  },
});

beforeEach(async () => {
  tablette = await ouvrirTablette(banc.navigateur, banc.serveur, { jeton, aller: false });
  await tablette.page.clock.install();
  await tablette.aller();
  await tablette.attendrePlateau();
});

afterEach(async () => {
  for (const id of ['m61', 'm1', 'm3600']) {
    await banc.serveur.requete('POST', '/api/appui', {
      corps: { id, long: true }, entetes: { 'X-Jeton': jeton },
    });
  }
  try {
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});

function valeur(libelle) {
  return tablette.toucheNommee(libelle).locator('.valeur');
}

function attendreTexte(locator, texte) {
  return locator.filter({ hasText: new RegExp(`^${texte}$`) }).waitFor({ timeout: 10000 });
}

test('a stopped timer shows its whole duration, with hours when it has them', async () => {
  assert.equal(await valeur('Tea').textContent(), '1:01');
  assert.equal(await valeur('Roast').textContent(), '1:00:00');
  assert.equal(await valeur('Roast').getAttribute('data-id'), null);
});

test('a running timer counts down twice a second from the time of its view', async () => {
  const { page } = tablette;
  await page.clock.pauseAt(Date.now() + 10000);
  await tablette.toucheNommee('Tea').click();
  await page.waitForSelector('#plateau .valeur[data-id="m61"]', { timeout: 10000 });
  assert.equal(await valeur('Tea').textContent(), '1:01');
  await page.clock.runFor(1000);
  assert.equal(await valeur('Tea').textContent(), '1:00');
  await page.clock.runFor(1000);
  assert.equal(await valeur('Tea').textContent(), '0:59');
  // Past its end on the page's own clock it stays at 0:00 until the computer says it ended.
  await page.clock.runFor(120000);
  assert.equal(await valeur('Tea').textContent(), '0:00');
  assert.equal(await valeur('Tea').getAttribute('data-id'), 'm61');
  assert.doesNotMatch(await tablette.toucheNommee('Tea').getAttribute('class'), /finie/);
});

test('a paused timer says so and stops counting', async () => {
  const { page } = tablette;
  await page.clock.pauseAt(Date.now() + 10000);
  await tablette.toucheNommee('Tea').click();
  await page.waitForSelector('#plateau .valeur[data-id="m61"]', { timeout: 10000 });
  await page.clock.runFor(900);
  await tablette.toucheNommee('Tea').click();
  await tablette.toucheNommee('Tea').locator('.detail', { hasText: /^Paused$/ }).waitFor();
  const avant = await valeur('Tea').textContent();
  assert.match(avant, /^1:0[01]$/);
  await page.clock.runFor(5000);
  assert.equal(await valeur('Tea').textContent(), avant);
});

test('an ended timer shows Done and blinks white every second', async () => {
  await tablette.toucheNommee('Egg').click();
  await attendreTexte(valeur('Egg'), 'Done');
  const cle = tablette.toucheNommee('Egg');
  assert.equal(await cle.getAttribute('class'), 'touche bleu finie');
  const couleurs = await cle.evaluate((b) => {
    const [animation] = b.getAnimations();
    const timing = animation.effect.getComputedTiming();
    animation.pause();
    const a = (t) => {
      animation.currentTime = t;
      const s = getComputedStyle(b);
      return [s.backgroundColor, s.color];
    };
    return { duree: timing.duration, fois: timing.iterations, debut: a(100), milieu: a(600),
      suivante: a(1100) };
  });
  assert.deepEqual(couleurs, {
    duree: 1000,
    fois: Infinity,
    debut: ['rgb(29, 95, 168)', 'rgb(255, 255, 255)'],
    milieu: ['rgb(255, 255, 255)', 'rgb(22, 35, 31)'],
    suivante: ['rgb(29, 95, 168)', 'rgb(255, 255, 255)'],
  });
});
