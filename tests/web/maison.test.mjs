// Home Assistant keys on the tablet: lit or unlit with their state text, switched by a press.
// A small stand-in for Home Assistant's REST interface listens on loopback.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, test } from 'node:test';
import { bancDEssai, ouvrirTablette, touche } from './aides.mjs';

let maison;
const etats = {
  'light.salon': { entity_id: 'light.salon', state: 'off', attributes: {} },
  'sensor.salon': {
    entity_id: 'sensor.salon', state: '21.5', attributes: { unit_of_measurement: '°C' },
  },
};

function demarrerMaison() {
  const s = createServer((req, res) => {
    const repondre = (statut, corps) => {
      res.writeHead(statut, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(corps));
    };
    if (req.headers.authorization !== 'Bearer jeton-de-test') {
      repondre(401, { message: 'refused' });
    } else if (req.method === 'GET' && req.url === '/api/states') {
      repondre(200, Object.values(etats));
    } else if (req.method === 'GET' && req.url.startsWith('/api/states/')) {
      const e = etats[req.url.slice('/api/states/'.length)];
      repondre(e ? 200 : 404, e || { message: 'not found' });
    } else if (req.method === 'POST' && req.url === '/api/services/light/toggle') {
      const lampe = etats['light.salon'];
      lampe.state = lampe.state === 'on' ? 'off' : 'on';
      repondre(200, [lampe]);
    } else {
      repondre(404, { message: 'not found' });
    }
  });
  return new Promise((fin) => s.listen(0, '127.0.0.1', () => fin(s)));
}

const banc = bancDEssai(async () => {
  maison = await demarrerMaison();
  return {
    reglages: {
      pages: [{
        nom: 'Desk',
        touches: [
          touche.maison('lampe', 0, 'Lamp', 'light.salon', 'ambre'),
          touche.maison('thermo', 1, 'Living room', 'sensor.salon', 'noir'),
        ],
      }],
    },
  };
}, {
  pret: async () => {
    const { statut, texte } = await banc.serveur.reglages('POST', '/maison', {
      url: `http://127.0.0.1:${maison.address().port}`, jeton: 'jeton-de-test',
    });
    assert.equal(statut, 200, texte);
  },
});

after(() => {
  maison?.close();
});

// The key's opacity, colours and the contrast of its name on its face (WCAG 2 formula).
function apparence(cle) {
  return cle.evaluate((b) => {
    const rvb = (c) => c.match(/[\d.]+/g).slice(0, 3).map(Number);
    const luminance = (c) => {
      const [r, v, b2] = rvb(c).map((x) => {
        const s = x / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * v + 0.0722 * b2;
    };
    const style = getComputedStyle(b);
    const nom = getComputedStyle(b.querySelector('.libelle'));
    const [clair, sombre] = [luminance(nom.color), luminance(style.backgroundColor)]
      .sort((x, y) => y - x);
    return {
      opacite: Number(style.opacity) * Number(nom.opacity),
      fond: style.backgroundColor,
      contraste: (clair + 0.05) / (sombre + 0.05),
    };
  });
}

test('a device off is unlit under its state, its name legible; a press lights it', async () => {
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur,
    { jeton: await banc.serveur.appairer() });
  try {
    const { page } = tablette;
    await tablette.attendrePlateau();
    const lampe = tablette.toucheNommee('Lamp');
    // The refresh thread reads the devices within a few seconds of the first view.
    await lampe.locator('.detail', { hasText: /^Off$/ }).waitFor({ timeout: 15000 });
    assert.equal(await lampe.getAttribute('class'), 'touche ambre eteinte');
    const eteinte = await apparence(lampe);
    assert.equal(eteinte.opacite, 1);
    assert.ok(eteinte.contraste >= 4.5, `name contrast ${eteinte.contraste} when off`);
    const capteur = tablette.toucheNommee('Living room');
    await capteur.locator('.detail', { hasText: /^21\.5 °C$/ }).waitFor({ timeout: 15000 });
    assert.equal(await capteur.getAttribute('class'), 'touche noir eteinte');

    await lampe.click();
    await lampe.locator('.detail', { hasText: /^On$/ }).waitFor({ timeout: 15000 });
    assert.equal(await lampe.getAttribute('class'), 'touche ambre');
    const allumee = await apparence(lampe);
    assert.equal(allumee.opacite, 1);
    assert.ok(allumee.contraste >= 4.5, `name contrast ${allumee.contraste} when on`);
    // Off and on must look apart at a glance: the face itself changes.
    assert.equal(allumee.fond, 'rgb(242, 165, 22)');
    assert.notEqual(eteinte.fond, allumee.fond);
    assert.equal(await page.locator('#message').isVisible(), false);
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
  }
});
